#pragma once

#include <QColor>
#include <QRadioButton>
#include <QString>
#include <QWidget>

class QCheckBox;
class QPushButton;

namespace Ui {
class CaptionSettingWidget;
}

// The caption page of the settings window: hidden background, background opacity, text colour
// and text size; and whether transcripts are kept, with a button that deletes them all. Every
// change is stored at once.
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

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void initSettings();
    // The transcript controls, right of the text size, outside the page's layout.
    void initTranscripts();
    void placeTranscripts();
    // Asks first; deletes every session of the transcripts file once the user agrees.
    void deleteAllTranscripts();

    Ui::CaptionSettingWidget *ui;
    QWidget *m_TranscriptsView = nullptr;
    QCheckBox *m_KeepTranscripts = nullptr;
    QPushButton *m_DeleteTranscripts = nullptr;
};
