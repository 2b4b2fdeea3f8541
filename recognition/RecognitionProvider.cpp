/*
 * Builds recognition events that set one kind and leave every other field at its default, and
 * gives the default reading of a refused opening handshake, which a provider may override.
 */
#include "RecognitionProvider.h"

RecognitionEvent RecognitionEvent::partialResult(const QString &text)
{
    RecognitionEvent event;
    event.kind = Kind::Partial;
    event.text = text;
    return event;
}

RecognitionEvent RecognitionEvent::finalResult(const QString &text)
{
    RecognitionEvent event;
    event.kind = Kind::Final;
    event.text = text;
    return event;
}

// The provider's own code, or the HTTP status for a refused handshake, goes into code, and its
// words into words.
RecognitionEvent RecognitionEvent::serviceError(int code, const QString &words, Meaning meaning)
{
    RecognitionEvent event;
    event.kind = Kind::ServiceError;
    event.code = code;
    event.words = words;
    event.meaning = meaning;
    return event;
}

RecognitionEvent RecognitionProvider::handshakeRefused(int httpStatus, const QString &reason) const
{
    // Only these three statuses mark the account refused: 402 gives AccountRefused with code 402,
    // while 500 or 429 gives RetryLater and the usual backoff.
    const bool account = httpStatus == 401 || httpStatus == 402 || httpStatus == 403;
    return RecognitionEvent::serviceError(httpStatus, reason,
                                          account ? RecognitionEvent::Meaning::AccountRefused
                                                  : RecognitionEvent::Meaning::RetryLater);
}
