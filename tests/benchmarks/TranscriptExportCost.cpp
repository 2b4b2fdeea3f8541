// What exporting a long session costs: a 10,000-sentence transcript rendered and written in each
// format (writeFile renders again, then writes through a temporary file). Prints figures, judges
// nothing: build/bin/TranscriptExportCost [sentences]
#include "TranscriptExport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // A non-numeric, zero or negative argument still yields at least one sentence: "abc" gives
    // atoi 0, which std::max raises to 1.
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10000;

    Transcript transcript;
    // A fixed session start makes every run render the same timestamps.
    transcript.session.start = QDateTime(QDate(2026, 12, 13), QTime(9, 30));
    for (int i = 0; i < count; ++i) {
        TranscriptSentence s;
        s.sequence = i + 1;
        // Every tenth sentence had no partial result; every twentieth failed to translate.
        if (i % 10 != 0)
            s.firstHeard = transcript.session.start.addMSecs(qint64(i) * 4000);
        // Sentences start 4 s apart and become final 3.2 s later; for i = 2, firstHeard is start +
        // 8000 ms and finalAt is start + 11200 ms.
        s.finalAt = transcript.session.start.addMSecs(qint64(i) * 4000 + 3200);
        s.text = QStringLiteral("今天我们讨论第 %1 个问题, \"量子\" & <经典> 力学的区别。").arg(i + 1);
        // With i counted from zero, the failed ones carry sequence 20, 40, 60 and so on.
        if (i % 20 == 19)
            s.translationFailed = true;
        else
            s.translation =
                QStringLiteral("Today we discuss question %1, \"quantum\" & <classical> mechanics.")
                    .arg(i + 1);
        s.from = QStringLiteral("zh");
        s.to = QStringLiteral("en");
        transcript.sentences << s;
    }

    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    std::printf("%d sentences\n%-6s %10s %13s %10s\n", count, "format", "render ms", "writeFile ms", "bytes");
    using TranscriptExport::Format;
    for (const Format format : {Format::Text, Format::Srt, Format::WebVtt, Format::Csv}) {
        QElapsedTimer timer;
        timer.start();
        // Only this render is timed here, and the printed byte count comes from it rather than
        // from the written file.
        const QByteArray bytes = TranscriptExport::render(transcript, format);
        const double renderMs = timer.nsecsElapsed() / 1e6;
        // Files go into the temporary folder, which is removed when dir is destroyed on return.
        const QString path = dir.filePath(TranscriptExport::proposedFileName(transcript.session, format));
        QString error;
        timer.restart();
        if (!TranscriptExport::writeFile(path, transcript, format, &error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
        const double writeMs = timer.nsecsElapsed() / 1e6;
        // The format's file extension serves as its label in the table.
        std::printf("%-6s %10.1f %13.1f %10lld\n", qPrintable(TranscriptExport::extension(format)), renderMs,
                    writeMs, static_cast<long long>(bytes.size()));
    }
    return 0;
}
