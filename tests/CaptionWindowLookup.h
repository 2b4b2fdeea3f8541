#pragma once

#include "LanguageSettingPopup.h"

#include <QApplication>
#include <QList>
#include <QPointer>
#include <QTextBrowser>
#include <QToolButton>
#include <QWidget>

// Finding the parts of a caption window (main window or caption bar) in tests.
namespace CaptionWindowLookup {

// Deletes every window a test left open (a window may delete others as it goes), then what they
// handed to deferred deletion.
inline void deleteAllWindows()
{
    QList<QPointer<QWidget>> windows;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (!widget->parentWidget())
            windows.append(widget);
    }
    for (const QPointer<QWidget> &window : qAsConst(windows))
        delete window.data();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

inline QToolButton *button(const QWidget *window, const char *name)
{
    auto *found = window->findChild<QToolButton *>(QLatin1String(name));
    Q_ASSERT(found);
    return found;
}

inline QWidget *widget(const QWidget *window, const char *name)
{
    auto *found = window->findChild<QWidget *>(QLatin1String(name));
    Q_ASSERT(found);
    return found;
}

inline QWidget *titleBar(const QWidget *window)
{
    return window->findChild<QWidget *>(QStringLiteral("view_title"));
}

inline QTextBrowser *captionView(const QWidget *window)
{
    return window->findChild<QTextBrowser *>(QStringLiteral("tb_main"));
}

// The clear button floats over the captions: the one tool button outside the title bar.
inline QToolButton *clearButton(const QWidget *window)
{
    const auto buttons = window->findChildren<QToolButton *>(QString(), Qt::FindDirectChildrenOnly);
    Q_ASSERT(buttons.size() == 1);
    return buttons.first();
}

inline LanguageSettingPopup *languagePopup(const QWidget *window)
{
    return window->findChild<LanguageSettingPopup *>(QString(), Qt::FindDirectChildrenOnly);
}

} // namespace CaptionWindowLookup
