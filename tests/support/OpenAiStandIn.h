#pragma once

#include "ProviderStandIn.h"

// A local OpenAI-compatible chat service (as Ollama or llama.cpp's server serve it): POST
// /v1/chat/completions with {model, messages, temperature, stream}; "Authorization: Bearer <key>"
// where the service wants a key. Answers a chat completion whose content is the translation of the
// last user message into the language the system prompt names; errors
// {"error":{message,type,code}} with 401 (key), 404 (no such model), 429 (with Retry-After), 500.
class OpenAiStandIn : public ProviderStandIn
{
    Q_OBJECT

public:
    using ProviderStandIn::ProviderStandIn;
    // Answers begin with a reasoning model's <think>…</think> part.
    void setThinking(bool thinking) { m_Thinking = thinking; }

protected:
    bool routes(const Request &request) const override;
    QString keyOf(const Request &request) const override;
    Response translate(const Request &request) const override;
    Response fault(Fault fault, const Request &request) const override;

private:
    bool m_Thinking = false;
};
