#include "frame/main_frame.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QSplitter>
#include <QStatusBar>

#include "app/scanter_doc.h"
#include "views/left_view.h"
#include "views/scanter_view.h"

CMainFrame::CMainFrame(CScanterDoc* doc, CommandRouter* router)
    : doc_(doc), router_(router), queuedDisplay_(this, this) {
    router_->setFrame(this);
    splitter_ = new QSplitter(this);
    leftView_ = new CLeftView(doc_, splitter_);
    listView_ = new CScanterView(doc_, splitter_);
    router_->addView(leftView_, leftView_);
    router_->addView(listView_, listView_);
    setCentralWidget(splitter_);
    resourceBox_ = new QComboBox(this);
    progress_ = new QProgressBar(this);
    progress_->hide();
    statusText_ = new QLabel(this);
    countsText_ = new QLabel(this);
    statusBar()->addWidget(statusText_, 1);
    statusBar()->addWidget(countsText_);
    nimboWinSetStatusDisplay(&queuedDisplay_);
}

CMainFrame::~CMainFrame() {
    if (nimboWinGetStatusDisplay() == &queuedDisplay_) nimboWinSetStatusDisplay(nullptr);
}

void CMainFrame::ShowStatus(const std::string& text) { ShowStatus(QString::fromStdString(text)); }
void CMainFrame::ShowStatus(const QString& text) { statusText_->setText(text); }
void CMainFrame::ClearStatus() { statusText_->clear(); }
void CMainFrame::ShowCounts(const QString& text) { countsText_->setText(text); }
void CMainFrame::StartProgress() { progress_->show(); }
void CMainFrame::StopProgress() { progress_->hide(); }
void CMainFrame::StepProgress() {}
void CMainFrame::CompleteProgress() {}
void CMainFrame::SetProgressFraction(double) {}
int CMainFrame::progressPosition() const { return progress_->value(); }
bool CMainFrame::progressVisible() const { return progress_->isVisible(); }
void CMainFrame::FillResourceBox(const std::vector<std::string>&, const std::string&) {}
std::string CMainFrame::GetDefaultResource() const { return resourceBox_->currentText().toStdString(); }
void CMainFrame::OpenMetadataDialog(const std::string&, int) {}
void CMainFrame::OpenSearchDialog(const std::string&) {}
bool CMainFrame::updateCommand(int, bool&) { return false; }
bool CMainFrame::runCommand(int) { return false; }
void CMainFrame::closeEvent(QCloseEvent* event) { event->accept(); }
void CMainFrame::onMetadataDlgClose(int) {}
