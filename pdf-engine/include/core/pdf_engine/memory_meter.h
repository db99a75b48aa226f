#pragma once
// What one document's engine holds in memory now, its peak, and the most it
// may hold. The big holders (decoded page content, kept raw spans) charge
// it while they live; the caller that opened the document reads it, and may
// hear of each new peak to charge its own accounts. The meter only counts.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace vostrel::pdf {

class MemoryMeter {
 public:
  // `ceiling` 0: no ceiling. `on_peak` (may be empty) is called with the new
  // peak each time it grows by kMeterPeakStep or more, on the charging
  // thread, and must be safe from any thread.
  explicit MemoryMeter(std::uint64_t ceiling = 0, std::function<void(std::uint64_t)> on_peak = {});
  MemoryMeter(const MemoryMeter&) = delete;
  MemoryMeter& operator=(const MemoryMeter&) = delete;

  // Charges `n` unless held + n would pass the ceiling; false (nothing
  // charged) then.
  bool try_charge(std::uint64_t n);
  void release(std::uint64_t n);

  std::uint64_t held() const { return held_.load(std::memory_order_relaxed); }
  std::uint64_t peak() const { return peak_.load(std::memory_order_relaxed); }
  std::uint64_t ceiling() const { return ceiling_; }

 private:
  const std::uint64_t ceiling_;
  const std::function<void(std::uint64_t)> on_peak_;
  std::atomic<std::uint64_t> held_{0};
  std::atomic<std::uint64_t> peak_{0};
  std::atomic<std::uint64_t> reported_{0};
};

// Peaks are reported in steps of this many bytes, so a holder charging many
// small pieces does not call out on each.
inline constexpr std::uint64_t kMeterPeakStep = 1ull << 20;

// Bytes charged to a meter, given back when the charge is dropped. An empty
// charge (no meter, moved-from) holds nothing.
class MeterCharge {
 public:
  MeterCharge() = default;
  MeterCharge(std::shared_ptr<MemoryMeter> meter, std::uint64_t bytes) : meter_(std::move(meter)), bytes_(bytes) {}
  MeterCharge(MeterCharge&& other) noexcept : meter_(std::move(other.meter_)), bytes_(other.bytes_) { other.bytes_ = 0; }
  MeterCharge& operator=(MeterCharge&& other) noexcept;
  MeterCharge(const MeterCharge&) = delete;
  MeterCharge& operator=(const MeterCharge&) = delete;
  ~MeterCharge() { reset(); }

  void reset();
  std::uint64_t bytes() const { return bytes_; }
  // Charges `n` more to `meter` (not null, and this charge's own once it
  // holds any); false, nothing charged, when it does not fit. A structure
  // that grows charges by this as it grows.
  bool try_grow(const std::shared_ptr<MemoryMeter>& meter, std::uint64_t n);

 private:
  std::shared_ptr<MemoryMeter> meter_;
  std::uint64_t bytes_ = 0;
};

// The meter a document opened on this thread takes (from_bytes reads it),
// set for a scope by whoever runs the opening: a batch worker sets one per
// document. Null outside any scope.
std::shared_ptr<MemoryMeter> current_memory_meter();

class MemoryMeterScope {
 public:
  explicit MemoryMeterScope(std::shared_ptr<MemoryMeter> meter);
  ~MemoryMeterScope();
  MemoryMeterScope(const MemoryMeterScope&) = delete;
  MemoryMeterScope& operator=(const MemoryMeterScope&) = delete;

 private:
  std::shared_ptr<MemoryMeter> previous_;
};

}  // namespace vostrel::pdf
