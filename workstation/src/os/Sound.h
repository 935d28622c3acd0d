// The notification sound: a short tone made in code, played without waiting for its end, standing in
// for the Windows program's wave resource.
#pragma once

#include <QByteArray>

// The whole wave file: 16-bit mono PCM at 22.05 kHz, about 0.4 s of a tone that fades in and out.
QByteArray NotificationWave();

// Whether the notification sound still plays; false before the first sound.
bool NotificationSoundPlaying();
// Starts the notification sound. The player is made at the first call; a sound that cannot be
// played (no audio device, no sound service) is ignored.
void StartNotificationSound();
