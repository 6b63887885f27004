#pragma once
// The sound device through SDL2. Private to the player.

#include <QString>

#include <functional>
#include <mutex>

#include <cstdint>

class AudioOutput
{
public:
    // Fills the device's buffer; runs on SDL's audio thread.
    using Fill = std::function<void(uint8_t *buffer, int bytes)>;

    struct Format
    {
        int sampleRate = 0;
        int channels = 0; // interleaved signed 16-bit samples
        int bytesPerSecond = 0;
        int bufferBytes = 0; // one device buffer
    };

    AudioOutput() = default;
    AudioOutput(const AudioOutput &) = delete;
    AudioOutput &operator=(const AudioOutput &) = delete;
    ~AudioOutput() { close(); }

    // Opens a device for about sampleRate and channels, paused. False when no device opens (no
    // driver, no sound server): the caller plays silently. *error says why.
    bool open(int sampleRate, int channels, Fill fill, QString *error);
    const Format &format() const { return m_format; }
    void setPaused(bool paused);
    // Closes the device; SDL's audio thread has ended when this returns.
    void close();
    bool isOpen() const;

private:
    bool openDevice(int sampleRate, int channels, Fill fill, QString *error);
    static void callback(void *self, uint8_t *stream, int len);

    mutable std::mutex m_mutex;
    uint32_t m_device = 0;
    bool m_subsystem = false;
    Format m_format;
    Fill m_fill;
};
