#pragma once

#include <QLabel>

// A text that behaves as a hyperlink: blue, navy once visited, red and
// underlined under the pointer, a pointing-hand cursor, the target as its
// tooltip; a click opens the target through the desktop.
class CHyperLink : public QLabel {
    Q_OBJECT
public:
    // An empty target takes the text; an empty text shows the target.
    CHyperLink(const QString& text, const QString& target, QWidget* parent = nullptr);

    QString target() const { return target_; }
    bool visited() const { return visited_; }
    bool hovered() const { return hovered_; }
    QColor currentColor() const;

    static const QColor kUnvisited;
    static const QColor kVisited;
    static const QColor kHover;

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void open();
    void restyle();

    QString target_;
    bool visited_ = false;
    bool hovered_ = false;
};
