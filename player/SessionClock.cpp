// The clocks and the sound: what SDL's audio thread is handed, and when the device runs.

#include "player/Session_p.h"

// SDL's audio thread: hands over decoded sound and moves the audio clock to what the device
// will play next, less what it still holds (two buffers, as ffplay reckons).
void Session::fillAudio(uint8_t *buffer, int bytes)
{
    const qint64 callbackTime = nowUs();
    const int serial = m_serial;
    const AudioOutput::Format &format = m_audio.format();
    int written = 0;
    while (written < bytes) {
        if (m_playing.serial != serial || m_playingOffset >= m_playing.bytes.size()) {
            AudioChunk *next = m_audioChunks.peek(0);
            if (!next)
                break;
            AudioChunk chunk = std::move(*next);
            m_audioChunks.pop();
            if (chunk.serial != serial)
                continue; // from before a seek
            if (chunk.end) {
                m_audioDrainedSerial = serial;
                m_playing = AudioChunk();
                continue;
            }
            m_playing = std::move(chunk);
            m_playingOffset = 0;
        }
        const size_t n =
            std::min(size_t(bytes - written), m_playing.bytes.size() - m_playingOffset);
        memcpy(buffer + written, m_playing.bytes.data() + m_playingOffset, n);
        written += int(n);
        m_playingOffset += n;
    }
    if (written < bytes)
        memset(buffer + written, 0, size_t(bytes - written));
    if (m_playing.serial == serial && m_playing.ptsUs != kNoTime && format.bytesPerSecond > 0) {
        const qint64 next =
            m_playing.ptsUs + qint64(m_playingOffset) * 1000000 / format.bytesPerSecond;
        const qint64 clock =
            next - qint64(2 * format.bufferBytes) * 1000000 / format.bytesPerSecond;
        m_audioClock.set(clock, serial, callbackTime);
        m_systemClock.set(clock, serial, callbackTime); // runs on should the sound end first
    }
}

bool Session::audioIsMaster() const
{
    const int serial = m_serial;
    return m_hasAudio && m_audioDrainedSerial != serial && m_audioClock.get(serial) != kNoTime;
}

qint64 Session::masterClock() const
{
    const int serial = m_serial;
    if (m_hasAudio && m_audioDrainedSerial != serial) {
        const qint64 audio = m_audioClock.get(serial);
        if (audio != kNoTime)
            return audio;
    }
    return m_systemClock.get(serial);
}

void Session::updateAudioRunning()
{
    if (m_hasAudio)
        m_audio.setPaused(!(m_audioStarted && !m_paused && !m_prerolling));
}

void Session::startAudioIfDue()
{
    if (!m_hasAudio)
        return;
    std::lock_guard lock(m_audioStateMutex);
    if (m_audioStarted || m_paused || m_prerolling)
        return;
    m_audioStarted = true;
    updateAudioRunning();
}

void Session::setPrerolling(bool on)
{
    if (m_prerolling == on)
        return;
    std::lock_guard lock(m_audioStateMutex);
    m_prerolling = on;
    updateAudioRunning();
}
