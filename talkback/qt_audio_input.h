// The default microphone through Qt Multimedia (QMediaDevices, QAudioSource).
#pragma once

#include <memory>

#include "talkback.h"

namespace corvella::talkback {

// Call on the application's main thread once the QCoreApplication exists, so the
// audio system's objects belong to a thread that lives as long as the application.
std::shared_ptr<AudioInput> make_qt_audio_input();

}  // namespace corvella::talkback
