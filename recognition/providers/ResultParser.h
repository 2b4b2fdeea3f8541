#pragma once

#include <QString>

// What one text message of the recognition service says.
struct RecognitionMessage
{
    enum class Kind
    {
        // Not JSON, not an object, too long, or a message that is neither a result nor an error
        // (an empty result, another type, a keep-alive).
        Nothing,
        // A partial ("MID_TEXT") or final ("FIN_TEXT") result with its text.
        Result,
        // The service reports an error: a non-zero numeric "err_no", with its "err_msg".
        ServiceError,
    };

    Kind kind = Kind::Nothing;
    bool isFinal = false;
    QString text;
    int errNo = 0;
    QString errMsg;
};

// Reads the service's JSON result messages. Only "err_no", "err_msg", "type" and "result" are
// read; every other member is ignored.
class ResultParser
{
public:
    // A result is one spoken sentence; a message longer than this is not one, and is not parsed.
    static constexpr int kMaxMessageChars = 64 * 1024;

    static RecognitionMessage parse(const QString &message);
};
