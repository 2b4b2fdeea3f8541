#pragma once

#include <QString>

// What the two services' error codes mean, in words for the user (in the interface language).
namespace ServiceErrors {

// The recognition service refuses the account itself: its id or key (-3004) or the START frame's
// parameters (-3008). Trying again with the same account cannot help.
bool isRecognitionAccountError(int errNo);
// The recognition service's error in words, with its own code and message.
QString recognitionError(int errNo, const QString &errMsg);

// The translation service refuses the account: not authorised, wrong signature, no balance, client
// address not allowed, language or service not open, authentication not passed.
bool isTranslationAccountError(const QString &code);
// The translation service's error code in words, with the code and the service's own message.
QString translationError(const QString &code, const QString &errorMsg);

} // namespace ServiceErrors
