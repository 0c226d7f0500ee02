#pragma once

#include <QWidget>

#include <string>
#include <vector>

class CScanterDoc;
class CScanterView;
class QLineEdit;
class QToolButton;

// The row above the object list: back and forward over the collections
// shown, the path of the one shown now (type a path and Enter to go
// there), and the filter of the list by name. Ctrl+L goes to the path,
// Ctrl+Shift+F to the filter, Alt+Left and Alt+Right go back and forward.
class AddressBar : public QWidget {
    Q_OBJECT
public:
    AddressBar(CScanterDoc* doc, CScanterView* list, QWidget* parent = nullptr);

    QLineEdit* pathEdit() const { return path_; }
    QLineEdit* filterEdit() const { return filter_; }
    QToolButton* backButton() const { return back_; }
    QToolButton* forwardButton() const { return forward_; }

    // Goes to the typed path: a collection, or a data object's collection
    // with the object selected. Relative texts lie below home.
    void OpenTyped();
    void GoBack();
    void GoForward();

private:
    void addShortcuts();
    void onShownCollectionChanged(const std::string& path);
    void travel(int step);
    void updateButtons();
    void selectDataobj(const std::string& name);

    CScanterDoc* doc_;
    CScanterView* list_;
    QToolButton* back_;
    QToolButton* forward_;
    QLineEdit* path_;
    QLineEdit* filter_;
    // The collections shown, oldest first, and where in them the list is.
    std::vector<std::string> visited_;
    int at_ = -1;
    bool travelling_ = false;
};
