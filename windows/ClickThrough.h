#pragma once

#include <QObject>

class TranslationWindow;

// Click-through of the caption bar: while it is on, the bar lets every mouse event through to
// whatever lies under it (a video player, a slide show), so it can be neither hovered nor dragged
// until it is turned off again. The bar's window gets Qt::WindowTransparentForInput in place (on
// X11 an empty input shape), so it stays where it is on screen. Applies to the caption bar the
// window has when it changes; apply() brings a bar created since in line.
class ClickThrough : public QObject
{
    Q_OBJECT

public:
    // window must outlive this object.
    explicit ClickThrough(TranslationWindow *window, QObject *parent = nullptr);

    void setEnabled(bool enabled);
    bool isEnabled() const { return m_Enabled; }
    // Brings the window's caption bar in line with the setting.
    void apply();

signals:
    void sig_Changed(bool enabled);

private:
    TranslationWindow *m_Window;
    bool m_Enabled = false;
};
