// The notification sound through Qt Multimedia's sound effect player, from a temporary wave file.
#include "os/Sound.h"

#include <cmath>
#include <cstdint>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QSoundEffect>
#include <QTemporaryFile>
#include <QUrl>

namespace {

constexpr int SampleRate = 22050;
constexpr int SampleCount = SampleRate * 2 / 5;  // 0.4 s
constexpr double ToneHz = 880.0;
constexpr int FadeSamples = SampleRate / 50;     // 20 ms each end, so the tone starts and stops without a click
// Without an audio device the player takes a sound for playing for ever; one that still plays this
// long after its start has failed, and no longer keeps the next sound from being started.
constexpr qint64 LongestPlayMs = 2000;

void PutLe(QByteArray& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.append(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Owned by the application object, so it goes before Qt does.
struct TPlayer {
  QPointer<QSoundEffect> Effect;
  QPointer<QTemporaryFile> File;
  QElapsedTimer Started;
};

TPlayer& Player() {
  static TPlayer player;
  return player;
}

}  // namespace

QByteArray NotificationWave() {
  const uint32_t dataBytes = SampleCount * 2;
  QByteArray wave;
  wave.reserve(static_cast<int>(44 + dataBytes));
  wave.append("RIFF");
  PutLe(wave, 36 + dataBytes, 4);
  wave.append("WAVEfmt ");
  PutLe(wave, 16, 4);              // format chunk size
  PutLe(wave, 1, 2);               // PCM
  PutLe(wave, 1, 2);               // mono
  PutLe(wave, SampleRate, 4);
  PutLe(wave, SampleRate * 2, 4);  // bytes per second
  PutLe(wave, 2, 2);               // bytes per sample frame
  PutLe(wave, 16, 2);              // bits per sample
  wave.append("data");
  PutLe(wave, dataBytes, 4);
  const double pi = std::acos(-1.0);
  for (int i = 0; i < SampleCount; ++i) {
    double gain = 1.0;
    if (i < FadeSamples) gain = static_cast<double>(i) / FadeSamples;
    else if (SampleCount - 1 - i < FadeSamples) gain = static_cast<double>(SampleCount - 1 - i) / FadeSamples;
    double value = 0.5 * gain * std::sin(2.0 * pi * ToneHz * i / SampleRate);
    auto sample = static_cast<int16_t>(std::lround(value * 32767.0));
    PutLe(wave, static_cast<uint16_t>(sample), 2);
  }
  return wave;
}

bool NotificationSoundPlaying() {
  TPlayer& player = Player();
  return player.Effect && player.Effect->isPlaying() && player.Started.isValid() &&
         player.Started.elapsed() < LongestPlayMs;
}

void StartNotificationSound() {
  TPlayer& player = Player();
  if (!player.Effect) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    auto* file = new QTemporaryFile(app);
    const QByteArray wave = NotificationWave();
    if (!file->open() || file->write(wave) != wave.size() || !file->flush()) {
      delete file;
      return;
    }
    player.File = file;
    player.Effect = new QSoundEffect(app);
    player.Effect->setSource(QUrl::fromLocalFile(file->fileName()));
  }
  player.Effect->play();
  player.Started.start();
}
