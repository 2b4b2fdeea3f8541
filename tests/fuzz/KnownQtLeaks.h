#pragma once

// Include in exactly one source of a fuzz target.
//
// Qt 5.15's JSON parser leaks the earlier value of a repeated key when that value is a non-empty
// array or object: {"a":[1],"a":2} loses the array for good (tests/fuzz/crashes/README.md). Both
// message parsers take their JSON from QJsonDocument::fromJson, so a fuzzer finds this within
// seconds and would stop there. The leak is Qt's and cannot be avoided from our code, so the
// fuzzers leave out of leak checking whatever the JSON parser itself allocates, and nothing else:
// the executable interposes QJsonDocument::fromJson with a wrapper that calls Qt's own under
// LeakSanitizer's ScopedDisabler. (A suppression by function name would need slow stack unwinding
// through Qt, which has no frame pointers, at every allocation: ten times fewer executions.)

#include <QByteArray>
#include <QJsonDocument>
#include <cstdlib>
#include <dlfcn.h>
#include <sanitizer/lsan_interface.h>

QJsonDocument QJsonDocument::fromJson(const QByteArray &json, QJsonParseError *error)
{
    using FromJson = QJsonDocument (*)(const QByteArray &, QJsonParseError *);
    static const FromJson qtFromJson = reinterpret_cast<FromJson>(
        dlsym(RTLD_NEXT, "_ZN13QJsonDocument8fromJsonERK10QByteArrayP15QJsonParseError"));
    if (!qtFromJson)
        std::abort();
    __lsan::ScopedDisabler knownQtLeak;
    return qtFromJson(json, error);
}
