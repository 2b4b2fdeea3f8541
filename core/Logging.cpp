/*
 * Defines the six categories the header declares; QT_LOGGING_RULES filters match their names.
 */
#include "Logging.h"

Q_LOGGING_CATEGORY(lcApp, "talvik.app")
Q_LOGGING_CATEGORY(lcRecognition, "talvik.recognition")
Q_LOGGING_CATEGORY(lcCapture, "talvik.capture")
Q_LOGGING_CATEGORY(lcTranslation, "talvik.translation")
Q_LOGGING_CATEGORY(lcWindows, "talvik.windows")
Q_LOGGING_CATEGORY(lcSettings, "talvik.settings")
