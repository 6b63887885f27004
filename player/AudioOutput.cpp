#include "player/AudioOutput_p.h"

#include <SDL.h>

#include <algorithm>

namespace {
// SDL's subsystem set-up and device calls are not thread-safe; players on several threads share
// the library.
std::mutex &sdlMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Runs f on a short-lived SDL thread. SDL keeps a per-thread error buffer that it frees only for
// threads it started itself; called on the player's own threads (a new one per file) it would
// stay behind once per file.
template <class F> void onSdlThread(F &&f)
{
    auto run = [](void *data) -> int {
        (*static_cast<F *>(data))();
        return 0;
    };
    SDL_Thread *thread = SDL_CreateThread(run, "zor-sdl", &f);
    if (thread)
        SDL_WaitThread(thread, nullptr);
    else
        f();
}
} // namespace

bool AudioOutput::open(int sampleRate, int channels, Fill fill, QString *error)
{
    close();
    std::lock_guard sdl(sdlMutex());
    std::lock_guard lock(m_mutex);
    bool opened = false;
    onSdlThread([&] { opened = openDevice(sampleRate, channels, std::move(fill), error); });
    return opened;
}

bool AudioOutput::openDevice(int sampleRate, int channels, Fill fill, QString *error)
{
    // SDL would otherwise turn SIGINT/SIGTERM into its own quit events and the program would no
    // longer end on them.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        if (error)
            *error = QString::fromUtf8(SDL_GetError());
        return false;
    }
    m_subsystem = true;
    m_fill = std::move(fill);

    SDL_AudioSpec want{};
    want.freq = sampleRate;
    want.format = AUDIO_S16SYS;
    want.channels = Uint8(std::clamp(channels, 1, 2));
    // About 30 callbacks a second, as a power of two: small enough for a steady clock.
    int samples = 1;
    while (samples * 2 <= sampleRate / 30)
        samples *= 2;
    want.samples = Uint16(std::clamp(samples * 2, 512, 8192));
    want.callback = &AudioOutput::callback;
    want.userdata = this;
    SDL_AudioSpec have{};
    m_device =
        SDL_OpenAudioDevice(nullptr, 0, &want, &have,
                            SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
    if (m_device == 0 || have.format != AUDIO_S16SYS || have.channels == 0) {
        if (error)
            *error = QString::fromUtf8(SDL_GetError());
        if (m_device)
            SDL_CloseAudioDevice(m_device);
        m_device = 0;
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        m_subsystem = false;
        m_fill = nullptr;
        return false;
    }
    m_format.sampleRate = have.freq;
    m_format.channels = have.channels;
    m_format.bytesPerSecond = have.freq * have.channels * 2;
    m_format.bufferBytes = int(have.size);
    return true;
}

void AudioOutput::setPaused(bool paused)
{
    std::lock_guard lock(m_mutex);
    if (m_device)
        SDL_PauseAudioDevice(m_device, paused ? 1 : 0);
}

void AudioOutput::close()
{
    std::lock_guard sdl(sdlMutex());
    std::lock_guard lock(m_mutex);
    if (!m_device && !m_subsystem)
        return;
    onSdlThread([this] {
        if (m_device)
            SDL_CloseAudioDevice(m_device); // waits for the callback, ends SDL's audio thread
        if (m_subsystem)
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
    });
    m_device = 0;
    m_subsystem = false;
    m_fill = nullptr;
}

bool AudioOutput::isOpen() const
{
    std::lock_guard lock(m_mutex);
    return m_device != 0;
}

void AudioOutput::callback(void *self, uint8_t *stream, int len)
{
    // m_fill is set before the device opens and cleared after it has closed.
    static_cast<AudioOutput *>(self)->m_fill(stream, len);
}
