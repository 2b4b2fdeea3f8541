#pragma once

#include <QLoggingCategory>

// One category per subsystem, so a user can silence or select them with QT_LOGGING_RULES,
// e.g. QT_LOGGING_RULES="talvik.recognition.debug=false".
Q_DECLARE_LOGGING_CATEGORY(lcApp)
Q_DECLARE_LOGGING_CATEGORY(lcRecognition)
Q_DECLARE_LOGGING_CATEGORY(lcCapture)
Q_DECLARE_LOGGING_CATEGORY(lcTranslation)
Q_DECLARE_LOGGING_CATEGORY(lcWindows)
Q_DECLARE_LOGGING_CATEGORY(lcSettings)
