/*
 * Counts the bytes held by a piece of work against a ceiling, using atomics and no lock. A
 * MeterCharge remembers how much it took from a meter and gives that back on reset.
 * MemoryMeterScope makes a meter the current one of its thread.
 */
#include "pdf_engine/memory_meter.h"

#include <utility>

namespace vostrel::pdf {

MemoryMeter::MemoryMeter(std::uint64_t ceiling, std::function<void(std::uint64_t)> on_peak)
    : ceiling_(ceiling), on_peak_(std::move(on_peak)) {}

bool MemoryMeter::try_charge(std::uint64_t n) {
  std::uint64_t now = held_.load(std::memory_order_relaxed);
  std::uint64_t next = 0;
  do {
    // A sum that wraps round is pinned to the maximum, so a huge request cannot look small.
    next = now + n < now ? UINT64_MAX : now + n;
    // A ceiling of 0 means no limit. A refusal leaves held_ as it was.
    if (ceiling_ != 0 && next > ceiling_) return false;
  } while (!held_.compare_exchange_weak(now, next, std::memory_order_relaxed));
  std::uint64_t peak = peak_.load(std::memory_order_relaxed);
  while (next > peak && !peak_.compare_exchange_weak(peak, next, std::memory_order_relaxed)) {
  }
  if (!on_peak_) return true;
  std::uint64_t reported = reported_.load(std::memory_order_relaxed);
  // The callback runs once usage is at least one step above the last reported value. Of several
  // threads, the one that wins the exchange calls it.
  while (next >= reported + kMeterPeakStep) {
    if (reported_.compare_exchange_weak(reported, next, std::memory_order_relaxed)) {
      on_peak_(next);
      break;
    }
  }
  return true;
}

void MemoryMeter::release(std::uint64_t n) {
  std::uint64_t now = held_.load(std::memory_order_relaxed);
  // Stops at zero: releasing 10 with 4 held leaves 0 and does not wrap.
  while (!held_.compare_exchange_weak(now, now > n ? now - n : 0, std::memory_order_relaxed)) {
  }
}

MeterCharge& MeterCharge::operator=(MeterCharge&& other) noexcept {
  if (this != &other) {
    // Gives back the bytes held so far before taking over the other charge, or they would stay
    // counted.
    reset();
    meter_ = std::move(other.meter_);
    bytes_ = other.bytes_;
    other.bytes_ = 0;
  }
  return *this;
}

void MeterCharge::reset() {
  if (meter_) meter_->release(bytes_);
  meter_.reset();
  bytes_ = 0;
}

bool MeterCharge::try_grow(const std::shared_ptr<MemoryMeter>& meter, std::uint64_t n) {
  // A charge belongs to one meter until it is reset, because reset returns all its bytes to that
  // meter.
  if (meter_ && meter_ != meter) return false;
  if (!meter->try_charge(n)) return false;
  meter_ = meter;
  bytes_ += n;
  return true;
}

namespace {
thread_local std::shared_ptr<MemoryMeter> t_current_meter;
}  // namespace

std::shared_ptr<MemoryMeter> current_memory_meter() { return t_current_meter; }

MemoryMeterScope::MemoryMeterScope(std::shared_ptr<MemoryMeter> meter) : previous_(std::move(t_current_meter)) {
  t_current_meter = std::move(meter);
}

// Restores the meter that was current before, so scopes nest and must end in reverse order on the
// same thread.
MemoryMeterScope::~MemoryMeterScope() { t_current_meter = std::move(previous_); }

}  // namespace vostrel::pdf
