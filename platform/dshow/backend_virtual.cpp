/*
 * Provides virtual DirectShow devices whose behaviour comes from a VirtualDevice description. A
 * process-wide registry holds the configured descriptions and every live CVirtualFilter.
 * CVirtualBackend::Enumerate lists configured devices with a factory that builds a filter. Each
 * filter registers itself on construction and unregisters on destruction. Microphone and camera
 * filters own a CVirtualPin that builds its media types from the description. The exported Push
 * functions find filters by name, take a reference and deliver through the pin on the caller's
 * thread. A live microphone delivers from its own CaptureLoop instead. The pin's clock restarts at
 * each Run and is guarded by m_clockLock.
 */
#include "platform/dshow/backend_virtual.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/dshow/capture_pin.h"

namespace dshow {
namespace {

class CVirtualFilter;

// The lock guards both lists. devices is only the configuration. Each filter keeps its own copy of
// its description, so replacing devices leaves open filters unchanged.
struct Registry {
  std::mutex lock;
  std::vector<VirtualDevice> devices;
  std::vector<CVirtualFilter*> filters;  // alive, not owned
};

// A function-local static is built on first use, so any caller, static or not, finds the registry
// constructed.
Registry& Reg() {
  static Registry r;
  return r;
}

struct CameraPixels {
  GUID subtype;
  int bitCount;
  uint32_t compression;
};

// yv12 wins when both yv12 and yuy2 are set. With neither, the camera is RGB24 with compression 0
// (BI_RGB).
CameraPixels PixelsOf(const VirtualDevice& d) {
  if (d.yv12) return {MEDIASUBTYPE_YV12, 12, 0x32315659u};  // 'YV12'
  if (d.yuy2) return {MEDIASUBTYPE_YUY2, 16, 0x32595559u};  // 'YUY2'
  return {MEDIASUBTYPE_RGB24, 24, 0};
}

// The width is widened to long before multiplying. For 320x240 at 12 bits this is 320*240*12/8 =
// 115200.
long ImageBytes(int width, int height, int bitCount) {
  return static_cast<long>(width) * height * bitCount / 8;
}

CMediaType VideoType(const VirtualDevice& d, int width, int height) {
  const CameraPixels px = PixelsOf(d);
  CMediaType mt;
  mt.majortype = MEDIATYPE_Video;
  mt.subtype = px.subtype;
  mt.formattype = FORMAT_VideoInfo;
  mt.bFixedSizeSamples = 1;
  VIDEOINFOHEADER vih{};
  // The frame time is in 100 ns units: 10000000/30 = 333333, about 30 frames per second.
  vih.AvgTimePerFrame = 10000000 / 30;
  vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih.bmiHeader.biWidth = width;
  // A negative height marks top-down rows. Only RGB gets one; YUY2 and YV12 heights stay positive.
  vih.bmiHeader.biHeight = d.topDown && !d.yuy2 && !d.yv12 ? -height : height;
  vih.bmiHeader.biPlanes = 1;
  vih.bmiHeader.biBitCount = static_cast<uint16_t>(px.bitCount);
  vih.bmiHeader.biCompression = px.compression;
  vih.bmiHeader.biSizeImage = static_cast<uint32_t>(ImageBytes(width, height, px.bitCount));
  mt.lSampleSize = vih.bmiHeader.biSizeImage;
  SetFormatBlock(&mt, &vih, sizeof(vih));
  return mt;
}

// Copies only a VideoInfo block large enough for the header. Otherwise it returns false and leaves
// *vih as it was.
bool ReadVideoInfo(const AM_MEDIA_TYPE& mt, VIDEOINFOHEADER* vih) {
  if (mt.formattype != FORMAT_VideoInfo || !mt.pbFormat || mt.cbFormat < sizeof(VIDEOINFOHEADER)) return false;
  std::memcpy(vih, mt.pbFormat, sizeof(*vih));
  return true;
}

// Clamps before rounding: -3 gives 0 and 300 gives 255. lround rounds halves away from zero, so
// 127.5 gives 128.
BYTE Clamp255(double v) { return static_cast<BYTE>(v < 0 ? 0 : v > 255 ? 255 : std::lround(v)); }

// Studio-range BT.601, the way cameras deliver YUV.
void RgbToYuv(const BYTE* bgr, double* y, double* u, double* v) {
  // Input bytes are in B, G, R order. A white pixel (255,255,255) gives y = 16 + 255*0.858823 ≈
  // 235, the top of studio range.
  const double b = bgr[0], g = bgr[1], r = bgr[2];
  *y = 16 + 0.256788 * r + 0.504129 * g + 0.097906 * b;
  *u = 128 - 0.148223 * r - 0.290993 * g + 0.439216 * b;
  *v = 128 + 0.439216 * r - 0.367788 * g - 0.071427 * b;
}

// The pattern in the camera's own layout.
std::vector<BYTE> PatternFrame(const VirtualDevice& d, int width, int height, bool topDownRgb) {
  // The pattern comes top-down. The RGB branch copies rows in reverse unless topDownRgb, matching
  // a positive-height format.
  const std::vector<BYTE> bgr = VirtualPatternBgr(width, height);
  std::vector<BYTE> out;
  if (!d.yuy2 && !d.yv12) {
    out.resize(bgr.size());
    const size_t row = static_cast<size_t>(width) * 3;
    for (int r = 0; r < height; ++r)
      std::memcpy(&out[static_cast<size_t>(r) * row], &bgr[static_cast<size_t>(topDownRgb ? r : height - 1 - r) * row],
                  row);
    return out;
  }
  // YUY2 packs two pixels into four bytes (Y0 U Y1 V), with U and V averaged over the pair.
  if (d.yuy2) {
    out.resize(static_cast<size_t>(width) * height * 2);
    for (int r = 0; r < height; ++r)
      for (int c = 0; c + 1 < width; c += 2) {
        double y0, u0, v0, y1, u1, v1;
        RgbToYuv(&bgr[(static_cast<size_t>(r) * width + c) * 3], &y0, &u0, &v0);
        RgbToYuv(&bgr[(static_cast<size_t>(r) * width + c + 1) * 3], &y1, &u1, &v1);
        BYTE* p = &out[(static_cast<size_t>(r) * width + c) * 2];
        p[0] = Clamp255(y0);
        p[1] = Clamp255((u0 + u1) / 2);
        p[2] = Clamp255(y1);
        p[3] = Clamp255((v0 + v1) / 2);
      }
    return out;
  }
  // YV12 stores the full Y plane, then V, then U, each chroma plane a quarter size. For 320x240
  // this is 76800 + 2*19200 = 115200 bytes, as ImageBytes gives at 12 bits.
  const size_t lumaBytes = static_cast<size_t>(width) * height;
  const size_t chromaBytes = static_cast<size_t>(width / 2) * (height / 2);
  out.resize(lumaBytes + 2 * chromaBytes);
  BYTE* vPlane = &out[lumaBytes];
  BYTE* uPlane = vPlane + chromaBytes;
  for (int r = 0; r < height; ++r)
    for (int c = 0; c < width; ++c) {
      double y, u, v;
      RgbToYuv(&bgr[(static_cast<size_t>(r) * width + c) * 3], &y, &u, &v);
      out[static_cast<size_t>(r) * width + c] = Clamp255(y);
      // Each chroma value is taken from the top-left pixel of its 2x2 block, not averaged.
      if (r % 2 == 0 && c % 2 == 0 && r / 2 < height / 2 && c / 2 < width / 2) {
        const size_t at = static_cast<size_t>(r / 2) * (width / 2) + c / 2;
        uPlane[at] = Clamp255(u);
        vPlane[at] = Clamp255(v);
      }
    }
  return out;
}

class CVirtualPin : public CCapturePin {
 public:
  // The current format is set before the capabilities. A microphone offers only its own PCM
  // format. A camera offers its main size first, then each entry of moreSizes.
  CVirtualPin(CBaseFilter* filter, std::recursive_mutex* lock, const VirtualDevice& device)
      : CCapturePin(filter, lock, L"Capture"), m_device(device) {
    CMediaType mt;
    if (device.kind == VirtualKind::AudioInput)
      BuildPcmMediaType(&mt, device.format);
    else
      mt = VideoType(device, device.width, device.height);
    SetCurrentFormat(mt);
    AddCapability(mt);
    if (device.kind == VirtualKind::VideoInput)
      for (const auto& size : device.moreSizes) AddCapability(VideoType(device, size.first, size.second));
  }

  HRESULT Active() override {
    // failStart makes activation fail before the base pin does anything.
    if (m_device.failStart) return E_FAIL;
    return CCapturePin::Active();
  }

  // Only a live microphone runs a thread. Every other pin delivers only when a Push function
  // drives it.
  bool UsesThread() const override { return m_device.kind == VirtualKind::AudioInput && m_device.live; }

  // The live microphone: one buffer at a time, each delivered when its last
  // sample is due on the device's own clock.
  void CaptureLoop() override {
    const CMediaType mt = Format();
    WAVEFORMATEX wf{};
    if (mt.cbFormat < sizeof(wf)) return;
    std::memcpy(&wf, mt.pbFormat, sizeof(wf));
    // The buffer size is rounded down to whole blocks. For example, 10000 bytes with 3-byte blocks
    // gives 9999.
    const long chunk = BufferSize() / std::max<int>(1, wf.nBlockAlign) * wf.nBlockAlign;
    // The loop writes only 16-bit samples and needs a positive clock rate; otherwise it returns
    // without delivering.
    if (chunk <= 0 || wf.wBitsPerSample != 16 || m_device.clockRate <= 0) return;
    // At 44100 Hz with clockRate 1.003, this is 44232.3 samples per second of steady clock, so
    // buffers fall due slightly early.
    const double samplesPerNs = wf.nSamplesPerSec * m_device.clockRate / 1e9;
    const auto start = std::chrono::steady_clock::now();
    // startNs anchors sample instants to the steady clock, so beeps line up with its whole
    // seconds.
    const int64_t startNs = start.time_since_epoch().count();
    std::vector<BYTE> pcm(static_cast<size_t>(chunk));
    const long frames = chunk / wf.nBlockAlign;
    for (int64_t first = 0; IsStreaming(); first += frames) {
      // endNs is when the buffer's last sample is due. With 4410 frames at 44100 Hz and rate 1,
      // the first buffer is due at 100 ms.
      const auto endNs = static_cast<int64_t>((first + frames) / samplesPerNs);
      // Once endNs reaches lateFromMs, every later buffer is also stepped, so the extra lateByMs
      // delay never goes away.
      const bool stepped = m_device.lateByMs > 0 && endNs >= int64_t{m_device.lateFromMs} * 1000000;
      // Only the first buffer gets firstBufferLateMs. The buffers due during that delay are
      // already past due, so they follow it at once.
      const int64_t dueNs = endNs + (first == 0 ? int64_t{m_device.firstBufferLateMs} * 1000000 : 0) +
                            (stepped ? int64_t{m_device.lateByMs} * 1000000 : 0);
      // Short sleeps, so a stop is never held up by a long wait.
      while (IsStreaming() && std::chrono::steady_clock::now() < start + std::chrono::nanoseconds(dueNs))
        std::this_thread::sleep_until(std::min(start + std::chrono::nanoseconds(dueNs),
                                               std::chrono::steady_clock::now() + std::chrono::milliseconds(20)));
      for (long f = 0; f < frames; ++f) {
        // Samples are computed from the absolute index n, so the tone's phase stays continuous
        // across buffers.
        const int64_t n = first + f;
        const double t = static_cast<double>(n) / wf.nSamplesPerSec;
        double v = m_device.toneLevel * std::sin(2.0 * M_PI * m_device.toneHz * t);
        const int64_t atNs = startNs + static_cast<int64_t>(n / samplesPerNs);
        // The tone runs on nominal time t, but the beep window uses the sample's steady-clock
        // instant atNs. A beep therefore marks real time.
        if (m_device.beepMs > 0 && atNs % 1000000000 < int64_t{m_device.beepMs} * 1000000)
          v += 0.25 * std::sin(2.0 * M_PI * m_device.beepHz * t);
        // The tone plus the beep can exceed full scale. For example, toneLevel 0.9 plus 0.25 is
        // clamped to 1.0, giving 32767.
        const int16_t sample = static_cast<int16_t>(std::lround(std::clamp(v, -1.0, 1.0) * 32767));
        // The same sample goes into every channel, two bytes each.
        for (int c = 0; c < wf.nChannels; ++c)
          std::memcpy(&pcm[static_cast<size_t>(f * wf.nBlockAlign + c * 2)], &sample, 2);
      }
      // The loop ends as soon as a buffer is not delivered in full.
      if (PushBytes(pcm.data(), chunk, wf.nAvgBytesPerSec) != chunk) return;
    }
  }

  // Position and phase restart at each Run, so sample times begin at 0 again. The lock keeps a
  // concurrent push from seeing a half reset.
  HRESULT Run(REFERENCE_TIME start) override {
    {
      std::lock_guard<std::mutex> lock(m_clockLock);
      m_position = 0;
      m_phase = 0;
    }
    return CCapturePin::Run(start);
  }

  // The level is fixed at 0.5, and m_phase carries across calls, so back-to-back pushes join
  // without a phase jump. At 44100 Hz stereo 16-bit, 100 ms is 4410 frames or 17640 bytes.
  long PushTone(int ms) {
    const CMediaType mt = Format();
    if (mt.cbFormat < sizeof(WAVEFORMATEX)) return 0;
    WAVEFORMATEX wf;
    std::memcpy(&wf, mt.pbFormat, sizeof(wf));
    const long frames = static_cast<long>(static_cast<int64_t>(wf.nSamplesPerSec) * ms / 1000);
    std::vector<BYTE> pcm(static_cast<size_t>(frames) * wf.nBlockAlign);
    {
      // Holding the lock while the samples are generated stops two pushes from interleaving their
      // phase steps.
      std::lock_guard<std::mutex> lock(m_clockLock);
      const double step = 2.0 * M_PI * m_device.toneHz / wf.nSamplesPerSec;
      for (long f = 0; f < frames; ++f) {
        const double v = 0.5 * std::sin(m_phase);
        m_phase += step;
        for (int c = 0; c < wf.nChannels; ++c) {
          BYTE* p = &pcm[static_cast<size_t>(f * wf.nBlockAlign + c * wf.wBitsPerSample / 8)];
          // Any depth other than 16 is written as 8-bit unsigned, centred on 128.
          if (wf.wBitsPerSample == 16) {
            const int16_t s = static_cast<int16_t>(std::lround(v * 32767));
            std::memcpy(p, &s, 2);
          } else {
            *p = static_cast<BYTE>(std::lround(128 + v * 127));
          }
        }
      }
    }
    return PushBytes(pcm.data(), static_cast<long>(pcm.size()), wf.nAvgBytesPerSec);
  }

  // The bytes are passed as given. Their timestamps continue from the pin's byte position.
  long PushAudio(const BYTE* data, long length) {
    const CMediaType mt = Format();
    if (mt.cbFormat < sizeof(WAVEFORMATEX)) return 0;
    WAVEFORMATEX wf;
    std::memcpy(&wf, mt.pbFormat, sizeof(wf));
    return PushBytes(data, length, wf.nAvgBytesPerSec);
  }

  int PushFrames(int count) {
    const CMediaType mt = Format();
    VIDEOINFOHEADER vih;
    if (!ReadVideoInfo(mt, &vih)) return 0;
    // The frame is built once from the current format; the sign of its height picks the row order.
    const std::vector<BYTE> frame =
        PatternFrame(m_device, vih.bmiHeader.biWidth, std::abs(vih.bmiHeader.biHeight), vih.bmiHeader.biHeight < 0);
    int delivered = 0;
    for (int i = 0; i < count; ++i)
      if (PushFrameBytes(frame.data(), static_cast<long>(frame.size())) == S_OK) ++delivered;
    return delivered;
  }

  HRESULT PushFrameBytes(const BYTE* data, long length) {
    const CMediaType mt = Format();
    VIDEOINFOHEADER vih;
    if (!ReadVideoInfo(mt, &vih)) return E_FAIL;
    // Falls back to 333333 (30 fps) when the format carries no frame time. Frame n=2 then spans
    // 666666 to 999999.
    const int64_t frameTime = vih.AvgTimePerFrame > 0 ? vih.AvgTimePerFrame : 10000000 / 30;
    int64_t n;
    {
      std::lock_guard<std::mutex> lock(m_clockLock);
      n = m_position++;
    }
    REFERENCE_TIME start = n * frameTime, stop = start + frameTime;
    // The data is delivered as is; its length is not compared with the format's image size.
    return DeliverBuffer(data, length, m_device.stampTimes ? &start : nullptr, m_device.stampTimes ? &stop : nullptr);
  }

 protected:
  HRESULT CheckFormat(const CMediaType* mt) override {
    // refuseFormat rejects every proposed format, including the device's own.
    if (m_device.refuseFormat) return E_FAIL;
    if (m_device.kind != VirtualKind::AudioInput) return CheckVideoFormat(*mt);
    return CheckPcmFormat(mt);
  }
  bool HasStreamConfig() const override { return m_device.hasStreamConfig; }
  bool HasBufferNegotiation() const override { return m_device.hasBufferNegotiation; }
  // A camera gets two buffers of one image each, at least one byte. A microphone gets four buffers
  // holding bufferMs of sound, rounded down to whole blocks and clamped between one block and 16
  // MiB. At 176400 bytes per second and 100 ms, that is 17640 bytes.
  ALLOCATOR_PROPERTIES DefaultAllocator() override {
    if (m_device.kind != VirtualKind::AudioInput) {
      VIDEOINFOHEADER vih{};
      ReadVideoInfo(Format(), &vih);
      return {2, std::max<int32_t>(1, static_cast<int32_t>(vih.bmiHeader.biSizeImage)), 1, 0};
    }
    const CMediaType mt = Format();
    WAVEFORMATEX wf{};
    if (mt.cbFormat >= sizeof(wf)) std::memcpy(&wf, mt.pbFormat, sizeof(wf));
    const int64_t bytes = static_cast<int64_t>(wf.nAvgBytesPerSec) * std::max(1, m_device.bufferMs) / 1000;
    return {4, static_cast<int32_t>(std::clamp<int64_t>(bytes / std::max<int>(1, wf.nBlockAlign) * wf.nBlockAlign,
                                                         wf.nBlockAlign ? wf.nBlockAlign : 1, 16 << 20)),
            1, 0};
  }

 private:
  // A camera takes its own pixel layout at one of its sizes, with a
  // consistent bit count and image size, and any positive frame time.
  HRESULT CheckVideoFormat(const AM_MEDIA_TYPE& mt) const {
    VIDEOINFOHEADER vih;
    const CameraPixels px = PixelsOf(m_device);
    if (mt.majortype != MEDIATYPE_Video || mt.subtype != px.subtype || !ReadVideoInfo(mt, &vih)) return E_FAIL;
    const BITMAPINFOHEADER& h = vih.bmiHeader;
    const bool wantTopDown = m_device.topDown && !m_device.yuy2 && !m_device.yv12;
    // The sign of the height must match the camera's own orientation.
    if (h.biBitCount != px.bitCount || (h.biHeight < 0) != wantTopDown || vih.AvgTimePerFrame <= 0) return E_FAIL;
    const int height = std::abs(h.biHeight);
    // The image size must be exact, and the size must be the main one or one of moreSizes.
    if (h.biSizeImage != static_cast<uint32_t>(ImageBytes(h.biWidth, height, px.bitCount))) return E_FAIL;
    std::vector<std::pair<int, int>> sizes = m_device.moreSizes;
    sizes.emplace_back(m_device.width, m_device.height);
    for (const auto& s : sizes)
      if (s.first == h.biWidth && s.second == height) return S_OK;
    return E_FAIL;
  }

  // Splits data into BufferSize chunks, with times derived from the byte position. At 176400 bytes
  // per second, a chunk at 17640 of 17640 bytes spans 1000000 to 2000000. It stops at the first
  // delivery that is not S_OK and returns the bytes delivered before it.
  long PushBytes(const BYTE* data, long length, uint32_t bytesPerSecond) {
    const long chunk = BufferSize();
    if (chunk <= 0 || bytesPerSecond == 0) return 0;
    long done = 0;
    while (done < length) {
      const long n = std::min(chunk, length - done);
      int64_t at;
      {
        std::lock_guard<std::mutex> lock(m_clockLock);
        at = m_position;
        m_position += n;
      }
      REFERENCE_TIME start = at * 10000000 / bytesPerSecond;
      REFERENCE_TIME stop = (at + n) * 10000000 / bytesPerSecond;
      const HRESULT hr = DeliverBuffer(data + done, n, m_device.stampTimes ? &start : nullptr,
                                       m_device.stampTimes ? &stop : nullptr);
      if (hr != S_OK) break;
      done += n;
    }
    return done;
  }

  VirtualDevice m_device;
  std::mutex m_clockLock;
  int64_t m_position = 0;  // bytes (sound) or frames (pictures) since Run
  // Tone phase in radians, used only by PushTone.
  double m_phase = 0;
};

class CVirtualFilter : public CCaptureFilter {
 public:
  // Only microphones and cameras get a pin; playback devices and compressors are name-only
  // filters. The pin shares the filter's m_csFilter lock.
  explicit CVirtualFilter(const VirtualDevice& device)
      : CCaptureFilter(device.name.c_str(), ClassOf(device)), m_device(device) {
    if (device.kind == VirtualKind::AudioInput || device.kind == VirtualKind::VideoInput)
      m_pin = std::make_unique<CVirtualPin>(this, &m_csFilter, device);
    std::lock_guard<std::mutex> lock(Reg().lock);
    Reg().filters.push_back(this);
  }
  ~CVirtualFilter() override {
    std::lock_guard<std::mutex> lock(Reg().lock);
    auto& f = Reg().filters;
    f.erase(std::remove(f.begin(), f.end(), this), f.end());
  }

  static CLSID ClassOf(const VirtualDevice& d) {
    switch (d.kind) {
      case VirtualKind::AudioInput: return CLSID_VirtualAudioCapture;
      case VirtualKind::VideoInput: return CLSID_VirtualVideoCapture;
      case VirtualKind::AudioRenderer: return d.directSound ? CLSID_DSoundRender : CLSID_AudioRender;
      default: return CLSID_VirtualPlaceholder;
    }
  }

  const VirtualDevice& Device() const { return m_device; }
  // Returns null for name-only filters; every caller checks it.
  CVirtualPin* Pin() { return static_cast<CVirtualPin*>(m_pin.get()); }

 private:
  VirtualDevice m_device;
};

// Running filters of a name, each with one reference taken.
std::vector<CVirtualFilter*> FiltersNamed(const std::wstring& name) {
  std::vector<CVirtualFilter*> out;
  std::lock_guard<std::mutex> lock(Reg().lock);
  for (CVirtualFilter* f : Reg().filters)
    if (f->Device().name == name && f->TryAddRef()) out.push_back(f);
  return out;
}

const GUID& CategoryOf(VirtualKind kind) {
  switch (kind) {
    case VirtualKind::AudioInput: return CLSID_AudioInputDeviceCategory;
    case VirtualKind::VideoInput: return CLSID_VideoInputDeviceCategory;
    case VirtualKind::AudioRenderer: return CLSID_AudioRendererCategory;
    case VirtualKind::AudioCompressor: return CLSID_AudioCompressorCategory;
    case VirtualKind::VideoCompressor: return CLSID_VideoCompressorCategory;
  }
  // Reached only by a value outside the enumerators.
  return CLSID_AudioInputDeviceCategory;
}

class CVirtualBackend : public DeviceBackend {
 public:
  void Enumerate(const GUID& category, std::vector<DeviceEntry>* out) override {
    std::lock_guard<std::mutex> lock(Reg().lock);
    for (const VirtualDevice& d : Reg().devices) {
      if (CategoryOf(d.kind) != category) continue;
      // The lambda copies the description, so a later SetVirtualDevices does not change an entry
      // already listed. failOpen lists the device but fails to open it.
      out->push_back({d.name, [d](IBaseFilter** filter) {
                        if (d.failOpen) return E_FAIL;
                        auto* f = new CVirtualFilter(d);
                        return GetInterface(static_cast<IBaseFilter*>(f), reinterpret_cast<void**>(filter));
                      }});
    }
  }
};

}  // namespace

void SetVirtualDevices(const std::vector<VirtualDevice>& devices) {
  std::lock_guard<std::mutex> lock(Reg().lock);
  Reg().devices = devices;
}

long PushVirtualTone(const std::wstring& name, int ms) {
  long total = 0;
  // Sums across every filter of the name and releases the reference FiltersNamed took. Filters of
  // the wrong kind are released without pushing.
  for (CVirtualFilter* f : FiltersNamed(name)) {
    if (f->Pin() && f->Device().kind == VirtualKind::AudioInput) total += f->Pin()->PushTone(ms);
    f->Release();
  }
  return total;
}

long PushVirtualAudio(const std::wstring& name, const BYTE* data, long length) {
  long total = 0;
  for (CVirtualFilter* f : FiltersNamed(name)) {
    if (f->Pin() && f->Device().kind == VirtualKind::AudioInput) total += f->Pin()->PushAudio(data, length);
    f->Release();
  }
  return total;
}

int PushVirtualFrames(const std::wstring& name, int count) {
  int total = 0;
  for (CVirtualFilter* f : FiltersNamed(name)) {
    if (f->Pin() && f->Device().kind == VirtualKind::VideoInput) total += f->Pin()->PushFrames(count);
    f->Release();
  }
  return total;
}

// Works for every kind of filter, and counts only successful notifications.
int InjectVirtualEvent(const std::wstring& name, long code) {
  int n = 0;
  for (CVirtualFilter* f : FiltersNamed(name)) {
    if (SUCCEEDED(f->NotifyEvent(code, 0, 0))) ++n;
    f->Release();
  }
  return n;
}

int PushVirtualFrameBytes(const std::wstring& name, const BYTE* data, long length) {
  int total = 0;
  for (CVirtualFilter* f : FiltersNamed(name)) {
    if (f->Pin() && f->Device().kind == VirtualKind::VideoInput && f->Pin()->PushFrameBytes(data, length) == S_OK)
      ++total;
    f->Release();
  }
  return total;
}

bool VirtualCameraFormat(const std::wstring& name, CMediaType* format) {
  bool found = false;
  for (CVirtualFilter* f : FiltersNamed(name)) {
    // Only the first camera supplies the format, but every filter's reference is still released.
    if (!found && f->Pin() && f->Device().kind == VirtualKind::VideoInput) {
      *format = f->Pin()->Format();
      found = true;
    }
    f->Release();
  }
  return found;
}

// Non-positive sizes give an empty vector.
std::vector<BYTE> VirtualPatternBgr(int width, int height) {
  static const BYTE kQuadrants[4][3] = {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}, {255, 255, 255}};
  std::vector<BYTE> bgr(static_cast<size_t>(std::max(0, width)) * std::max(0, height) * 3);
  for (int r = 0; r < height; ++r)
    for (int c = 0; c < width; ++c) {
      // Odd sizes give the extra row or column to the bottom or right quadrant. With height 5,
      // rows 0–1 are top and rows 2–4 bottom.
      const BYTE* q = kQuadrants[(r < height / 2 ? 0 : 2) + (c < width / 2 ? 0 : 1)];
      std::memcpy(&bgr[(static_cast<size_t>(r) * width + c) * 3], q, 3);
    }
  return bgr;
}

// One backend per process, built on first call.
DeviceBackend& VirtualBackend() {
  static CVirtualBackend backend;
  return backend;
}

}  // namespace dshow
