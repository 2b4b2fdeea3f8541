#pragma once

#include <QColor>
#include <QRadioButton>
#include <QWidget>

namespace Ui {
class CaptionSettingWidget;
}

// The caption page of the settings window: hidden background, background opacity, text colour
// and text size. Every change is stored at once.
class CaptionSettingWidget : public QWidget
{
    Q_OBJECT

public:
    // A round colour swatch; a click anywhere inside the button selects it.
    class ColorRadioButton : public QRadioButton
    {
    public:
        ColorRadioButton(const QColor &color, QWidget *parent = nullptr);

        QColor color() const { return m_Color; }

    protected:
        void paintEvent(QPaintEvent *event) override;
        bool hitButton(const QPoint &pos) const override;

    private:
        QColor m_Color;
    };

    explicit CaptionSettingWidget(QWidget *parent = nullptr);
    ~CaptionSettingWidget() override;

private:
    void initSettings();

    Ui::CaptionSettingWidget *ui;
};
