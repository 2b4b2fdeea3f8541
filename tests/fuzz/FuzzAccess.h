#pragma once

// The fuzzers call the message parsers directly, as the sockets' notifications do.
//
// The parsers are private. Until their classes name a test hook (`friend struct FuzzAccess;` in
// SpeechRecognition and TranslationManager, after which each fuzzer's FuzzAccess makes a plain member
// call), a fuzzer takes the member's address through an explicit template instantiation: the
// language does not check access for the names used in one, so the classes stay untouched.
//
//   struct OnResult { using Type = void (SpeechRecognition::*)(bool, const QString &); };
//   template struct PrivateMember<OnResult, &SpeechRecognition::onResult>;
//   (recognizer.*privateMember(OnResult{}))(isFinal, text);

namespace fuzz {

template <typename Tag, typename Tag::Type Member> struct PrivateMember
{
    friend typename Tag::Type privateMember(Tag) { return Member; }
};

} // namespace fuzz
