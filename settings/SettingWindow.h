#pragma once

#include <QWidget>

// The settings dialog opened from a caption window's settings button.
class SettingWindow : public QWidget
{
    Q_OBJECT

public:
    explicit SettingWindow(QWidget *parent = nullptr);
    ~SettingWindow() override;
};
