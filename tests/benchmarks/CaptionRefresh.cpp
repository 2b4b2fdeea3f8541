// Prints what one caption refresh costs in a caption window as the caption list grows: the
// windows' own refresh, which updates only the entries that changed, next to setting the whole
// caption document, as a refresh did before. Offscreen, one visible window at a time.
//
//   build/bin/CaptionRefresh [--quick]

#include "ConfigManager.h"
#include "TestEnvironment.h"
#include "TranslationData.h"
#include "TranslationMiniWindow.h"
#include "TranslationWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGraphicsEffect>
#include <QTest>
#include <QTextBrowser>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

// These language codes go with every caption entry the benchmark adds.
const QString zh = QStringLiteral("zh");
const QString en = QStringLiteral("en");

QTextBrowser *captionView(QWidget *window)
{
    return window->findChild<QTextBrowser *>(QStringLiteral("tb_main"));
}

// The refresh as it was: the whole caption document set as the browser's text.
void setWholeDocument(QWidget *window, bool mini)
{
    // If the view has a graphics effect, it is switched off while the text is replaced and
    // switched back on afterwards.
    QTextBrowser *view = captionView(window);
    QGraphicsEffect *shadow = view->graphicsEffect();
    if (shadow)
        shadow->setEnabled(false);
    view->setText(TranslationDatas::instance()->toHtml(mini));
    // Moving the cursor to the end keeps the newest caption in view, the way a live caption window
    // would show it.
    view->moveCursor(QTextCursor::End, QTextCursor::MoveAnchor);
    if (shadow)
        shadow->setEnabled(true);
}

// Each subclass exposes the protected refreshCaptions through refreshNow. Because the call is
// virtual, the whole-document subclasses run their override instead of the window's own refresh.
class MainWindow : public TranslationWindow
{
public:
    void refreshNow() { refreshCaptions(); }
};

class WholeDocumentMainWindow : public TranslationWindow
{
public:
    void refreshNow() { refreshCaptions(); }

protected:
    void refreshCaptions() override { setWholeDocument(this, false); }
};

class MiniWindow : public TranslationMiniWindow
{
public:
    void refreshNow() { refreshCaptions(); }
};

class WholeDocumentMiniWindow : public TranslationMiniWindow
{
public:
    void refreshNow() { refreshCaptions(); }

protected:
    void refreshCaptions() override { setWholeDocument(this, true); }
};

struct Figures
{
    double median;
    double p90;
};

// The vector is taken by value and sorted. Each quantile reads the element at q × size, clamped to
// the last index. With 30 samples, the median is element 15 and p90 is element 27. With 3 samples,
// they are elements 1 and 2.
Figures figures(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    const auto at = [&](double q) {
        return samples.at(std::min(samples.size() - 1, size_t(q * samples.size())));
    };
    return {at(0.5), at(0.9)};
}

// Fills the model with translated sentences up to count entries, the last one being spoken.
void fillModel(int count)
{
    TranslationDatas *model = TranslationDatas::instance();
    const auto spoken = [model] {
        return model->count() > 0 && model->at(model->count() - 1).status == Recognizing;
    };
    // The loop stops once there are count - 1 entries besides a trailing spoken one. A model
    // filled for a smaller size therefore keeps growing from where it is instead of starting over.
    while (model->count() - (spoken() ? 1 : 0) < count - 1) {
        const QString sentence =
            QStringLiteral("这是第%1句话，讲的是语音识别和机器翻译。").arg(model->count());
        model->finishRecognizedText(sentence, zh, en);
        model->setTranslationResult(
            sentence,
            QStringLiteral("This is sentence %1, about speech recognition and translation.")
                .arg(model->count()),
            zh, en);
    }
    if (!spoken())
        model->updateRecognizingText(QStringLiteral("正在说的"), zh, en);
}

int g_Partial = 0;

// One partial result: the sentence being spoken grows by a word.
void partialResult()
{
    const QString words = QStringLiteral("正在说的这句话还没有说完，它会一直变长直到说话的人停下来为止。");
    // The length cycles from 4 up to one character short of the whole text, so consecutive calls
    // give the spoken sentence a different text until the cycle wraps.
    const int length = 4 + (g_Partial++ % (words.size() - 4));
    TranslationDatas::instance()->updateRecognizingText(words.left(length), zh, en);
}

// Milliseconds of each of `repetitions` refreshes after a partial result; with paint, including
// the caption view's repaint that the refresh causes.
std::vector<double> measure(QWidget *window, const std::function<void()> &refresh, int repetitions,
                            bool paint)
{
    std::vector<double> samples;
    QTextBrowser *view = captionView(window);
    for (int i = 0; i < repetitions; ++i) {
        // The model changes before the timer starts, so only the refresh, and the repaint if
        // asked, is timed.
        partialResult();
        QElapsedTimer timer;
        timer.start();
        refresh();
        if (paint)
            view->viewport()->repaint();
        // nsecsElapsed is in nanoseconds, so dividing by 1e6 gives milliseconds.
        samples.push_back(timer.nsecsElapsed() / 1e6);
    }
    return samples;
}

struct Row
{
    int entries;
    Figures incremental;
    Figures incrementalPainted;
    Figures whole;
};

template <typename Incremental, typename Whole>
std::vector<Row> run(const std::vector<int> &sizes, bool quick)
{
    std::vector<Row> rows;
    // The model is cleared only once. Each size then grows it further, which relies on sizes being
    // in ascending order.
    TranslationDatas::instance()->clear();
    for (const int entries : sizes) {
        fillModel(entries);
        Incremental incremental;
        incremental.resize(1200, 170);
        incremental.show();
        if (!QTest::qWaitForWindowExposed(&incremental))
            std::printf("window not exposed: paint figures are not meaningful\n");
        // This first refresh puts the whole list in the view, so the timed refreshes measure only
        // the change from one partial result.
        incremental.refreshNow(); // shows the whole list once
        const int repetitions = quick ? 30 : 300;
        Row row{entries, {}, {}, {}};
        row.incremental = figures(measure(
            &incremental, [&] { incremental.refreshNow(); }, repetitions, false));
        row.incrementalPainted = figures(measure(
            &incremental, [&] { incremental.refreshNow(); }, repetitions, true));
        incremental.hide();

        Whole whole;
        whole.resize(1200, 170);
        whole.show();
        if (!QTest::qWaitForWindowExposed(&whole))
            std::printf("window not exposed\n");
        whole.refreshNow();
        // Setting the whole document is slow on large lists, so fewer repetitions are taken there:
        // 3 at 10000 entries, 5 at 3000, 10 at 1000, and 50 below that.
        const int wholeRepetitions = entries >= 10000 ? 3 : entries >= 3000 ? 5 : entries >= 1000 ? 10 : 50;
        row.whole = figures(measure(
            &whole, [&] { whole.refreshNow(); }, quick ? 3 : wholeRepetitions, false));
        whole.hide();
        rows.push_back(row);
        // Pending events are handled before the next, larger model is built.
        QCoreApplication::processEvents();
    }
    return rows;
}

void print(const char *title, const std::vector<Row> &rows)
{
    std::printf("\n%s\n", title);
    std::printf("%8s | %21s | %21s | %23s | %8s\n", "entries", "refresh median / p90", "with paint med / p90",
                "whole document med / p90", "speed-up");
    for (const Row &row : rows) {
        // The speed-up column is the whole-document median divided by the incremental median
        // without paint.
        std::printf("%8d | %9.3f / %9.3f | %9.3f / %9.3f | %10.3f / %10.3f | %7.0fx\n", row.entries,
                    row.incremental.median, row.incremental.p90, row.incrementalPainted.median,
                    row.incrementalPainted.p90, row.whole.median, row.whole.p90,
                    row.whole.median / row.incremental.median);
    }
    const Row &smallest = rows.front();
    const Row &largest = rows.back();
    // The lookup dereferences find_if's result, so the sizes must include 3000.
    const auto at = [&](int entries) {
        return *std::find_if(rows.begin(), rows.end(),
                             [=](const Row &row) { return row.entries == entries; });
    };
    const Row &atThreeThousand = at(3000);
    std::printf("goal: median at %d entries <= 1 ms: %.3f ms (%s)\n", largest.entries,
                largest.incremental.median, largest.incremental.median <= 1.0 ? "met" : "NOT met");
    // Growth compares the median cost of a refresh at the largest size with the cost at the
    // smallest size.
    const double growth = largest.incremental.median / smallest.incremental.median;
    std::printf("goal: %d-entry cost <= 2x the %d-entry cost: %.2fx (%s)\n", largest.entries,
                smallest.entries, growth, growth <= 2.0 ? "met" : "NOT met");
    const double speedUp = atThreeThousand.whole.median / atThreeThousand.incremental.median;
    std::printf("goal: >= 100x faster than the whole document at 3000 entries: %.0fx (%s)\n", speedUp,
                speedUp >= 100 ? "met" : "NOT met");
}

} // namespace

int main(int argc, char *argv[])
{
    TestEnvironment environment;
    QApplication app(argc, argv);
    const bool quick = app.arguments().contains(QStringLiteral("--quick"));
    ConfigManager::instance()->setTextSize(28);

    // The sizes must stay ascending and include 3000, because run and print depend on both.
    const std::vector<int> sizes = {10, 100, 1000, 3000, 10000};
    std::printf("Caption refresh after one partial result, in ms (offscreen, 1200 x 170 window)\n");
    // Each run fills its model from empty, because run clears it first.
    print("main caption window", run<MainWindow, WholeDocumentMainWindow>(sizes, quick));
    print("caption bar", run<MiniWindow, WholeDocumentMiniWindow>(sizes, quick));
    return 0;
}
