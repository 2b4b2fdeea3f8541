#include "SettingWindow.h"

// Placeholder until the settings window lands: an empty frameless dialog that deletes itself.
SettingWindow::SettingWindow(QWidget *parent)
    : QWidget(parent)
{
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_TranslucentBackground);
    resize(560, 390);
}

SettingWindow::~SettingWindow() = default;
