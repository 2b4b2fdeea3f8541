/*
 * Builds the application style, on platforms other than Windows, as Fusion wrapped in a proxy that
 * takes over the tool-button panel and frame. Nothing is drawn while the button is idle, and a
 * translucent rounded highlight appears while it is hovered, pressed or checked.
 */
#include "PlatformStyle.h"

#include <QPainter>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>

namespace PlatformWindow {

#ifndef Q_OS_WIN
namespace {

class FlatToolButtonStyle : public QProxyStyle
{
public:
    explicit FlatToolButtonStyle(QStyle *base)
        : QProxyStyle(base)
    {}

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget) const override
    {
        if (element == PE_PanelButtonTool || element == PE_FrameButtonTool) {
            // Flat while idle; a faint highlight under the mouse or while pressed.
            const bool active = option->state & (State_MouseOver | State_Sunken | State_On);
            if (element == PE_PanelButtonTool && active && (option->state & State_Enabled)) {
                QColor shade = option->palette.color(QPalette::Highlight);
                // Pressed gets a stronger shade (alpha 90) than hover or checked (alpha 45).
                shade.setAlpha(option->state & State_Sunken ? 90 : 45);
                painter->save();
                painter->setRenderHint(QPainter::Antialiasing);
                painter->setPen(Qt::NoPen);
                painter->setBrush(shade);
                // The half-pixel inset keeps the antialiased edge inside the button's rectangle.
                painter->drawRoundedRect(QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
                painter->restore();
            }
            // Returning here also skips the frame element, so no border is ever drawn.
            return;
        }
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }
};

} // namespace
#endif

QStyle *createApplicationStyle()
{
#ifdef Q_OS_WIN
    return nullptr;
#else
    // The proxy takes ownership of the Fusion style it wraps.
    return new FlatToolButtonStyle(QStyleFactory::create(QStringLiteral("Fusion")));
#endif
}

} // namespace PlatformWindow
