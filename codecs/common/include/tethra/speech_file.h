// The speech inputs and outputs of the multi-rate and low-rate coder programs:
// opening a raw 16-bit or RIFF/WAVE input (SpeechReader), the low-rate
// encoder's opener, and the 44-byte WAV header of the multi-rate decoders
// (WavHeaderWriter).
#ifndef TETHRA_SPEECH_FILE_H
#define TETHRA_SPEECH_FILE_H

#include <cstdint>
#include <cstdio>
#include <string>

namespace tethra {

// The description of an opened speech file.  The caller sets name first.
struct SpeechFileInfo {
    std::string name;            // path of the input, used in messages
    int32_t samples = 0;         // samples in the file (raw) or in its data chunk (RIFF)
    int16_t bytesPerSample = 0;  // 2 for raw input, the block align for RIFF input
    int16_t muLaw = 0;           // 1 for a mu-law format tag
    float sampleRate = 0.0f;     // Hz; 0 when a raw input does not say
    float minValue = 0.0f;       // smallest and largest sample value of the format
    float maxValue = 0.0f;
};

// Every opener returns kSpeechOpened with the file at its first sample, or
// kSpeechRefused after writing its message to `messages` (nullptr: silent, as
// inside the coder libraries).
inline constexpr int kSpeechOpened = 1;
inline constexpr int kSpeechRefused = -1;

// A file that starts with "RIFF" goes through ParseRiff, anything else is raw.
int OpenSpeech(SpeechFileInfo& info, std::FILE* file, std::FILE* messages = stdout);
// Raw 16-bit samples from byte 0: the sample count is the file length / 2.
int OpenRaw(SpeechFileInfo& info, std::FILE* file);
// Reads the RIFF/WAVE header and leaves the file at the first sample.  Only
// 16-bit linear PCM mono is accepted, the only form the coders can read.  The
// chunks are walked by their sizes (pad bytes included) within the file, and
// a data chunk that claims more than the file holds counts what is there.
int ParseRiff(SpeechFileInfo& info, std::FILE* file, std::FILE* messages = stdout);

// The low-rate encoder's opener: decides by content as OpenSpeech does (a
// file that starts with "RIFF" is parsed as WAV whatever its name), reads
// anything else as raw 8 kHz samples from byte 0, and refuses a WAV file
// that is not 8000 Hz mono 16-bit with a message.
int OpenLrcInput(SpeechFileInfo& info, std::FILE* file, std::FILE* messages = stdout);
// As OpenRaw, but 8000 Hz and the symmetric range -32767..32767.
int OpenLrcRaw(SpeechFileInfo& info, std::FILE* file);

// Writes the 44-byte header of a 16-bit PCM mono WAV file for info.samples
// samples at info.sampleRate.  Returns false, writing nothing, for anything but
// 2 bytes per sample, a negative count, a rate that is not a 32-bit count, or
// when the write fails.
bool WriteWavHeader(const SpeechFileInfo& info, std::FILE* file);

}  // namespace tethra

#endif
