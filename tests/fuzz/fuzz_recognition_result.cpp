// Fuzzes the handling of the recognition service's text messages against a caption model.
//
// Each input is delivered three ways, each on an emptied model: as one UTF-8 message; line by line
// as a sequence of UTF-8 messages (so partial and final results, repeats and translations meet);
// and as raw UTF-16 code units, which the socket never delivers but the parser's interface takes
// (lone surrogates, NULs). After every message:
// - at most one status signal, and none without a change to the model (nor a change without one);
// - the signal carries the model's last entry, with text, in the configured language pair;
// - entries never lose text: every entry but the last is untouched, and the last is only
//   rewritten while it is still being recognised; at most one entry is added;
// - a final sentence is either translated from an earlier one or asked for (exactly one request),
//   other results ask for nothing;
// - the entry's caption HTML holds no markup that came from its text.
// Every translation request is then answered: for every other final sentence the harness reports a
// translation through the client's signal, and every request still running is cancelled, which the
// client reports as failed. No caption may stay "translating".

#include "CaptionChecks.h"
#include "FuzzAccess.h"
#include "FuzzSupport.h"
#include "KnownQtLeaks.h"

#include "ConfigManager.h"
#include "SpeechRecognition.h"
#include "TranslationData.h"
#include "TranslationManager.h"

#include "BaiduProvider.h"
#include <QAbstractEventDispatcher>
#include <QCoreApplication>

#include <QEvent>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QVector>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace fuzz {

struct OnResult
{
    using Type = void (SpeechRecognition::*)(bool, const QString &);
    friend Type privateMember(OnResult);
};
template struct PrivateMember<OnResult, &SpeechRecognition::onResult>;

} // namespace fuzz

// The test hook proposed to the recognizer (see FuzzAccess.h).
struct FuzzAccess
{
    // One text message of the recognition service, as the socket hands it over: read by the
    // service's provider as the connection reads it, and what it says given to the recognizer.
    static void parseResult(SpeechRecognition &recognizer, const QString &message)
    {
        static BaiduProvider provider(ServiceSettings::defaults());
        const RecognitionEvent event = provider.read(message);
        if (event.kind == RecognitionEvent::Kind::Partial || event.kind == RecognitionEvent::Kind::Final)
            (recognizer.*privateMember(fuzz::OnResult{}))(event.kind == RecognitionEvent::Kind::Final,
                                                          event.text);
    }
};

namespace {

using fuzz::check;

const QString kFrom = QStringLiteral("zh");
const QString kTo = QStringLiteral("en");

struct Rig
{
    TranslationDatas *model = nullptr;
    SpeechRecognition *recognizer = nullptr;
    TranslationManager *translator = nullptr;
    QNetworkAccessManager *network = nullptr;
    QVector<TranslationData> emitted;
};

// Created once and never destroyed, like the program's own recognizer and model.
Rig &rig()
{
    static Rig *const created = [] {
        auto *r = new Rig;
        r->model = new TranslationDatas;
        r->recognizer = new SpeechRecognition(fuzz::Process::get().serviceConfig(), r->model);
        r->translator = r->recognizer->findChild<TranslationManager *>();
        r->network = r->translator ? r->translator->findChild<QNetworkAccessManager *>() : nullptr;
        check(r->translator && r->network, "recognizer without its translation client");
        // A proxy that can carry no HTTP: every request fails inside the network manager, before
        // any connection or worker thread is involved.
        r->network->setProxy(QNetworkProxy(QNetworkProxy::FtpCachingProxy, QStringLiteral("127.0.0.1"), 1));
        QObject::connect(r->recognizer, &SpeechRecognition::sig_RecognitionStatusChanged,
                         [r](const TranslationData &data) { r->emitted.append(data); });
        return r;
    }();
    return *created;
}

bool sameEntry(const TranslationData &a, const TranslationData &b)
{
    return a.id == b.id && a.status == b.status && a.failCount == b.failCount && a.srcText == b.srcText &&
           a.dstText == b.dstText && a.from == b.from && a.to == b.to;
}

QVector<TranslationData> entries()
{
    QVector<TranslationData> list;
    for (int i = 0; i < rig().model->count(); ++i)
        list.append(rig().model->at(i));
    return list;
}

bool sameEntries(const QVector<TranslationData> &a, const QVector<TranslationData> &b)
{
    if (a.size() != b.size())
        return false;
    for (int i = 0; i < a.size(); ++i) {
        if (!sameEntry(a.at(i), b.at(i)))
            return false;
    }
    return true;
}

// Sentences the translation client was asked for and still holds: waiting for their turn, in
// flight, or waiting to be asked again.
int runningRequests()
{
    return rig().translator->waitingCount() + rig().translator->inFlightCount();
}

// The service never answers here: the client forgets what it was asked (its answer was given by
// the harness).
void failRunningRequests()
{
    rig().translator->cancelAll();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The client arms a time-out for every request, which stays allocated for 10 s after its
    // request is gone. Left alone, every input would end with more memory allocated than freed,
    // and libFuzzer would scan the whole heap for leaks after each one. The only single-shot timers
    // of this process are these.
    for (QObject *timer : QAbstractEventDispatcher::instance()->children()) {
        if (qstrcmp(timer->metaObject()->className(), "QSingleShotTimer") == 0)
            delete timer;
    }
}

void deliver(const QString &message, int index)
{
    Rig &r = rig();
    const QVector<TranslationData> before = entries();
    const quint64 revisionBefore = r.model->revision();
    const int requestsBefore = runningRequests();
    r.emitted.clear();

    FuzzAccess::parseResult(*r.recognizer, message);

    check(r.emitted.size() <= 1, "more than one status signal for one message");
    const QVector<TranslationData> after = entries();
    if (r.emitted.isEmpty()) {
        check(r.model->revision() == revisionBefore && sameEntries(before, after),
              "caption model changed without a status signal", message);
        check(runningRequests() == requestsBefore, "translation asked for a dropped message", message);
        return;
    }
    const TranslationData entry = r.emitted.first();
    check(r.model->revision() != revisionBefore, "status signal without a change", message);
    check(!after.isEmpty() && sameEntry(entry, after.last()), "signal carries another entry than the last",
          message);
    check(!entry.srcText.isEmpty() && entry.srcText.isValidUtf16(), "caption without valid text", message);
    check(entry.from == kFrom && entry.to == kTo, "caption in another language pair", entry.from + entry.to);

    // Entries never lose text.
    const bool appended = after.size() == before.size() + 1;
    check(appended || after.size() == before.size(), "more than one entry added", message);
    const int kept = appended ? before.size() : before.size() - 1;
    for (int i = 0; i < kept; ++i)
        check(sameEntry(before.at(i), after.at(i)), "an earlier caption changed", before.at(i).srcText);
    if (!appended)
        check(before.last().status == Recognizing, "a finished caption was overwritten",
              before.last().srcText);

    const int newRequests = runningRequests() - requestsBefore;
    switch (entry.status) {
    case Recognizing:
        check(newRequests == 0, "translation asked for a partial result", message);
        break;
    case Translating:
        // Asked once: a new request, or the one the same sentence already waits for.
        check(r.translator->isQueued(entry.srcText, entry.from, entry.to) && newRequests <= 1,
              "final sentence without exactly one translation request", QString::number(newRequests));
        break;
    case Translated: {
        check(newRequests == 0, "translation asked for a sentence translated before", message);
        bool earlier = false;
        for (int i = 0; i < after.size() - 1; ++i) {
            const TranslationData &e = after.at(i);
            earlier = earlier || (e.status == Translated && e.srcText == entry.srcText &&
                                  e.from == entry.from && e.to == entry.to && e.dstText == entry.dstText);
        }
        check(earlier, "translation reused from nowhere", entry.dstText);
        break;
    }
    default:
        fuzz::fail("status of a fresh result", QString::number(entry.status));
    }
    fuzz::checkCaptionHtmlHasNoMarkupFromText(entry);

    if (entry.status == Translating) {
        if (index % 2 == 0) {
            emit r.translator->sig_TranslationFinished(entry.srcText, QLatin1String("[en] ") + entry.srcText,
                                                       kFrom, kTo);
        } else {
            emit r.translator->sig_TranslationFailed(entry.srcText, kFrom, kTo);
        }
        failRunningRequests();
        const TranslationData answered = r.model->at(r.model->count() - 1);
        check(answered.id == entry.id && answered.srcText == entry.srcText, "answer moved the caption");
        check(answered.status == (index % 2 == 0 ? Translated : TranslateFailed),
              "translation answer not shown", QString::number(answered.status));
        fuzz::checkCaptionHtmlHasNoMarkupFromText(answered);
    }
}

void deliverAll(const QVector<QString> &messages)
{
    rig().model->clear();
    for (int i = 0; i < messages.size(); ++i)
        deliver(messages.at(i), i);
    const QVector<TranslationData> list = entries();
    for (int i = 0; i < list.size(); ++i) {
        check(list.at(i).status != Translating, "caption stays translating", list.at(i).srcText);
        check(list.at(i).status != Recognizing || i == list.size() - 1, "recognising caption before the last",
              list.at(i).srcText);
        check(i == 0 || list.at(i).id > list.at(i - 1).id, "caption ids out of order");
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***argv)
{
    fuzz::Process::setUp((*argv)[0]);
    rig();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));

    deliverAll({QString::fromUtf8(bytes)});

    if (bytes.contains('\n')) {
        QVector<QString> lines;
        for (const QByteArray &line : bytes.split('\n'))
            lines.append(QString::fromUtf8(line));
        deliverAll(lines);
    }

    // Copied first: the input is not aligned for 16-bit code units.
    QVector<ushort> units(int(size / 2));
    if (!units.isEmpty())
        std::memcpy(units.data(), data, size_t(units.size()) * 2);
    deliverAll({QString(reinterpret_cast<const QChar *>(units.constData()), units.size())});

    // Deferred deletions and the cancelled requests' expired timers.
    QCoreApplication::processEvents();
    return 0;
}
