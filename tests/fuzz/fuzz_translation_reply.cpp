// Fuzzes the translation client's handling of a reply body.
//
// Input: the first line is the sentence that was sent (UTF-8), the rest is the reply body as
// received (raw bytes). The sentence was sent with the pair zh -> en. Checked:
// - every request ends in exactly one outcome for its sentence: at least one translation of the
//   sentence itself, or else exactly one failure, which names the sentence and comes last;
// - every translation carries the pair the request was sent with;
// - a caption waiting for this reply leaves "translating" (translated, or failed), keeps its text,
//   shows the last translation of its sentence, and its HTML holds no markup from either text.

#include "CaptionChecks.h"
#include "FuzzAccess.h"
#include "FuzzSupport.h"
#include "KnownQtLeaks.h"

#include "TranslationData.h"
#include "TranslationManager.h"

#include <QVector>
#include <cstddef>
#include <cstdint>

namespace fuzz {

struct ParseReply
{
    using Type = void (TranslationManager::*)(const QString &, const QByteArray &, const QString &,
                                              const QString &);
    friend Type privateMember(ParseReply);
};
template struct PrivateMember<ParseReply, &TranslationManager::parseReply>;

} // namespace fuzz

// The test hook proposed to the translation client (see FuzzAccess.h).
struct FuzzAccess
{
    // The body of a reply to the sentence that was sent with the given language pair.
    static void parseReply(TranslationManager &manager, const QString &srcText, const QByteArray &body,
                           const QString &from, const QString &to)
    {
        (manager.*privateMember(fuzz::ParseReply{}))(srcText, body, from, to);
    }
};

namespace {

using fuzz::check;

const QString kFrom = QStringLiteral("zh");
const QString kTo = QStringLiteral("en");

struct Outcome
{
    bool failed;
    QString srcText;
    QString dstText;
    QString from;
    QString to;
};

struct Rig
{
    TranslationManager *translator = nullptr;
    QVector<Outcome> outcomes;
};

Rig &rig()
{
    static Rig *const created = [] {
        auto *r = new Rig;
        r->translator = new TranslationManager(fuzz::Process::get().serviceConfig());
        QObject::connect(r->translator, &TranslationManager::sig_TranslationFinished,
                         [r](const QString &src, const QString &dst, const QString &from, const QString &to) {
                             r->outcomes.append({false, src, dst, from, to});
                         });
        QObject::connect(r->translator, &TranslationManager::sig_TranslationFailed, [r](const QString &src) {
            r->outcomes.append({true, src, {}, {}, {}});
        });
        return r;
    }();
    return *created;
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
    const QByteArray input(reinterpret_cast<const char *>(data), int(size));
    const int newline = input.indexOf('\n');
    const QString srcText = QString::fromUtf8(newline < 0 ? input : input.left(newline));
    const QByteArray body = newline < 0 ? QByteArray() : input.mid(newline + 1);

    Rig &r = rig();
    r.outcomes.clear();
    FuzzAccess::parseReply(*r.translator, srcText, body, kFrom, kTo);

    int failures = 0;
    int translations = 0;
    QString lastTranslation;
    for (int i = 0; i < r.outcomes.size(); ++i) {
        const Outcome &outcome = r.outcomes.at(i);
        if (outcome.failed) {
            ++failures;
            check(outcome.srcText == srcText, "failure names another sentence", outcome.srcText);
            check(i == r.outcomes.size() - 1, "failure before a translation");
        } else {
            check(outcome.from == kFrom && outcome.to == kTo, "translation in another language pair",
                  outcome.from + QLatin1String(" -> ") + outcome.to);
            if (outcome.srcText == srcText) {
                ++translations;
                lastTranslation = outcome.dstText;
            }
        }
    }
    check(failures == (translations == 0 ? 1 : 0), "not exactly one outcome for the sentence",
          QString::number(translations) + QLatin1Char('/') + QString::number(failures));

    // The caption that waits for this reply.
    if (srcText.isEmpty())
        return 0;
    TranslationDatas model;
    model.finishRecognizedText(srcText, kFrom, kTo);
    for (const Outcome &outcome : r.outcomes) {
        if (outcome.failed)
            model.setTranslationFailed(outcome.srcText);
        else
            model.setTranslationResult(outcome.srcText, outcome.dstText, outcome.from, outcome.to);
    }
    check(model.count() == 1, "a reply added captions");
    const TranslationData caption = model.at(0);
    check(caption.srcText == srcText, "caption lost its text", caption.srcText);
    if (translations > 0) {
        check(caption.status == Translated && caption.dstText == lastTranslation, "translation not shown",
              caption.dstText);
    } else {
        check(caption.status == TranslateFailed && caption.failCount == 1, "failure not shown",
              QString::number(caption.status));
    }
    fuzz::checkCaptionHtmlHasNoMarkupFromText(caption);
    return 0;
}
