/*
 * Turns a label into a link by handling its mouse, key and hover events. The flags hovered_ and
 * visited_ are the whole state; whoever changes one calls restyle(), which derives colour and
 * underline from them. Clicks and keys both end in open().
 */
#include "dialogs/hyperlink.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>

#include "platform/prompts.h"

const QColor CHyperLink::kUnvisited(0, 0, 255);
const QColor CHyperLink::kVisited(0, 0, 128);
const QColor CHyperLink::kHover(255, 0, 0);

// Text and target stand in for each other: an empty text with target "mailto:x" shows "mailto:x",
// and text "abc" without a target opens "abc".
CHyperLink::CHyperLink(const QString& text, const QString& target, QWidget* parent)
    : QLabel(parent), target_(target.isEmpty() ? text : target) {
    setText(text.isEmpty() ? target_ : text);
    setTextFormat(Qt::PlainText);
    setToolTip(target_);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    // Keeps layouts from stretching the label, so the empty space beside the text does not react
    // to the pointer.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    restyle();
}

// Hovering takes precedence over visited, so a visited link also turns red under the pointer.
QColor CHyperLink::currentColor() const {
    if (hovered_) return kHover;
    return visited_ ? kVisited : kUnvisited;
}

void CHyperLink::restyle() {
    QPalette colours = palette();
    colours.setColor(QPalette::WindowText, currentColor());
    setPalette(colours);
    QFont linkFont = font();
    linkFont.setUnderline(hovered_);
    setFont(linkFont);
}

void CHyperLink::enterEvent(QEnterEvent* event) {
    hovered_ = true;
    restyle();
    QLabel::enterEvent(event);
}

void CHyperLink::leaveEvent(QEvent* event) {
    hovered_ = false;
    restyle();
    QLabel::leaveEvent(event);
}

void CHyperLink::mouseReleaseEvent(QMouseEvent* event) {
    // Releasing outside the label opens nothing, so a press can be called off by dragging away.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        open();
    else
        QLabel::mouseReleaseEvent(event);
}

void CHyperLink::keyPressEvent(QKeyEvent* event) {
    // These keys stop here, so Enter on a focused link does not also press the dialog's default
    // button; other keys go on to QLabel.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space)
        open();
    else
        QLabel::keyPressEvent(event);
}

void CHyperLink::open() {
    // Only a successful opening marks the link as visited.
    if (prompts().openUrl(target_)) {
        visited_ = true;
        restyle();
        return;
    }
    QApplication::beep();
    prompts().message(window(), "Nimbo Explorer",
                      "Unable to open hyperlink:\n\n"
                      "There is no application associated\nwith the given filename extension.",
                      Prompts::Icon::Warning);
}
