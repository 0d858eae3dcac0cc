// Recordings made in the tests as a cassette and a sound card would make them: the
// encoder's edges at their exact times, warped by the tape's speed and wow, each edge a
// smooth step of a width the sample rate can hold, then hum, offset, noise, clipping,
// fades and dropouts, sampled at any rate and stored as 8- or 16-bit WAV, mono or stereo.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "cassette/encoder.h"
#include "signal_support.h"

struct Degradation {
  std::string name;
  uint32_t rate = 44100;
  bool slow = false;
  double speed = 1.0;  // the tape runs this much faster
  double wow = 0;      // peak speed change, as a fraction
  double wow_hz = 1.5;
  double noise_db = 0;  // signal to noise ratio; 0 for no noise
  double hum = 0;       // 50 Hz, of full scale
  double offset = 0;    // of full scale
  double gain = 0.7;    // the signal's level
  double clip = 1.0;    // the level it is cut at
  bool fade = false;    // the level falls to a tenth and rises again, twice
  bool invert = false;
  double dropout_every = 0;  // seconds between dropouts; 0 for none
  double dropout_length = 0.02;
  double dropout_offset = 0;  // seconds the dropouts are moved by
  bool eight_bit = false;
  bool stereo = false;    // the signal in the second channel, noise in the first
  uint32_t seed = 12345;  // of the noise
};

// The times of the encoder's edges in seconds and the level after each (+1, -1 or 0).
struct EdgeList {
  std::vector<double> times;
  std::vector<int8_t> levels;
  double length = 0;
};

inline EdgeList edges_of(const Bytes& k7, bool slow) {
  EncodeSettings settings;
  settings.slow = slow;
  settings.rate = signal_unit_rate;
  settings.level = 1.0;
  settings.pause = 0.5;
  std::vector<float> grid = encode_tape(k7, settings);
  EdgeList edges;
  float level = 0;
  for (size_t i = 0; i < grid.size(); ++i) {
    if (grid[i] == level) continue;
    level = grid[i];
    edges.times.push_back(double(i) / signal_unit_rate);
    edges.levels.push_back(int8_t(level > 0 ? 1 : level < 0 ? -1 : 0));
  }
  edges.length = double(grid.size()) / signal_unit_rate;
  return edges;
}

// The recording of the tape's signal under d, as a WAV file's bytes.
inline Bytes degraded_wav(const Bytes& k7, const Degradation& d) {
  EdgeList edges = edges_of(k7, d.slow);
  // Tape time to recording time: the speed, and wow as a slow swing of it.
  auto warp = [&](double t) {
    double w = d.wow_hz * 2 * std::numbers::pi;
    return (t + (d.wow > 0 ? d.wow * (1 - std::cos(w * t)) / w : 0)) / d.speed;
  };
  for (double& t : edges.times) t = warp(t);
  double length = warp(edges.length);
  size_t count = size_t(length * d.rate);
  // Each step rises over a raised cosine about a sample and a half wide, as a band limit
  // would have it, but never wider than the shortest half cycle.
  double width = std::min(1.5 / d.rate, 200e-6);
  std::mt19937 random(d.seed);
  std::normal_distribution<double> gauss(0.0, 1.0);
  double noise = d.noise_db > 0 ? d.gain * std::pow(10.0, -d.noise_db / 20) : 0;
  std::vector<double> samples(count);
  size_t next = 0;
  double before = 0;
  for (size_t i = 0; i < count; ++i) {
    double t = double(i) / d.rate;
    while (next < edges.times.size() && edges.times[next] + width / 2 <= t) {
      before = edges.levels[next];
      ++next;
    }
    double value = before;
    if (next < edges.times.size() && edges.times[next] - width / 2 < t) {
      double x = (t - edges.times[next]) / width;
      value = before + (edges.levels[next] - before) * (0.5 + 0.5 * std::sin(std::numbers::pi * x));
    }
    double level = d.gain;
    if (d.fade) level *= 0.55 + 0.45 * std::cos(2 * std::numbers::pi * t * 2 / length);
    if (d.dropout_every > 0 &&
        std::fmod(t + d.dropout_offset, d.dropout_every) > d.dropout_every - d.dropout_length) {
      level *= 0.01;
    }
    value *= d.invert ? -level : level;
    value += d.offset + d.hum * std::sin(2 * std::numbers::pi * 50 * t) + noise * gauss(random);
    samples[i] = std::clamp(value, -d.clip, d.clip);
  }
  int channels = d.stereo ? 2 : 1;
  int bytes_per = d.eight_bit ? 1 : 2;
  uint32_t data = uint32_t(count * channels * bytes_per);
  Bytes wav;
  auto put = [&](uint32_t value, int n) {
    for (int k = 0; k < n; ++k) wav.push_back(uint8_t(value >> (8 * k)));
  };
  wav.insert(wav.end(), {'R', 'I', 'F', 'F'});
  put(36 + data, 4);
  wav.insert(wav.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put(16, 4);
  put(1, 2);
  put(uint32_t(channels), 2);
  put(d.rate, 4);
  put(d.rate * channels * bytes_per, 4);
  put(uint32_t(channels * bytes_per), 2);
  put(uint32_t(8 * bytes_per), 2);
  wav.insert(wav.end(), {'d', 'a', 't', 'a'});
  put(data, 4);
  std::mt19937 other(777);
  for (size_t i = 0; i < count; ++i) {
    for (int c = 0; c < channels; ++c) {
      double value = c + 1 == channels ? samples[i] : 0.05 * gauss(other);
      if (d.eight_bit) {
        put(uint32_t(std::clamp(std::lround(value * 127) + 128, 0L, 255L)), 1);
      } else {
        put(uint32_t(uint16_t(int16_t(std::clamp(std::lround(value * 32767), -32767L, 32767L)))),
            2);
      }
    }
  }
  return wav;
}

// A WAV file's bytes as the source a reader takes them from.
struct MemorySource {
  const Bytes* bytes = nullptr;
  size_t at = 0;
};

inline size_t read_memory(void* context, uint8_t* into, size_t room) {
  MemorySource& source = *static_cast<MemorySource*>(context);
  size_t n = std::min(room, source.bytes->size() - source.at);
  std::memcpy(into, source.bytes->data() + source.at, n);
  source.at += n;
  return n;
}
