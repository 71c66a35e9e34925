/*
 * Decides which blocks are sent and when. push files each block in the pre-roll or the send queue
 * and moves the gate; take_due_frame joins queued blocks into frames, paces them and shuts the
 * gate once a closing run has drained. Both change the same plain fields, so calls must not
 * overlap.
 */
#include "media-worker/live/capture_queue.hpp"

#include <algorithm>

namespace marvek::media_worker::live {

void CaptureQueue::drop_pre_roll_entries() noexcept {
  FixedQueue<QueuedBlock, kSendQueueBlocks> kept;
  for (std::size_t i = 0; i < send_.size(); ++i) {
    if (send_.at(i).origin == BlockOrigin::Live) kept.push(send_.at(i));
  }
  send_ = kept;
}

void CaptureQueue::push(const CaptureBlock& block, bool transmitting, bool guard) noexcept {
  if (guard) {
    pre_roll_.clear();
    drop_pre_roll_entries();
  }
  if (!transmitting) {
    // An open gate only starts closing here, so blocks already queued still go out; a closed one
    // stays closed.
    gate_closing_ = gate_open_;
    if (guard) return;
    if (pre_roll_.full()) pre_roll_.pop();
    pre_roll_.push(block);
    return;
  }
  const bool take_pre_roll = !guard && (!gate_open_ || gate_closing_);
  // With 10 entries queued and 1 pre-roll block, the loop below pops down to 8, and 8 + 1 + the
  // new block make 10.
  const std::size_t adding = take_pre_roll ? pre_roll_.size() : 0;
  // Room for the pre-roll and this block: at most 10 entries once it is queued.
  while (!send_.empty() && send_.size() + adding > kSendQueueBlocks - 1) send_.pop();
  if (take_pre_roll) {
    for (std::size_t i = 0; i < pre_roll_.size(); ++i) {
      send_.push(QueuedBlock{pre_roll_.at(i), BlockOrigin::PreRoll});
    }
  }
  pre_roll_.clear();
  gate_open_ = true;
  gate_closing_ = false;
  if (send_.full()) send_.pop();
  send_.push(QueuedBlock{block, BlockOrigin::Live});
}

std::optional<DueFrame> CaptureQueue::take_due_frame(Instant now) noexcept {
  if (!gate_open_) return std::nullopt;
  if (deadline_ && now < *deadline_) return std::nullopt;
  if (send_.size() < 2 && !gate_closing_) return std::nullopt;
  DueFrame frame;
  for (std::size_t half = 0; half < 2 && !send_.empty(); ++half) {
    std::copy(send_.front().samples.begin(), send_.front().samples.end(),
              frame.samples.begin() + static_cast<std::ptrdiff_t>(half * kBlockSamples));
    send_.pop();
  }
  // If the queue ran dry before the run ended, this terminator is a wholly silent frame.
  if (send_.empty() && gate_closing_) {
    gate_open_ = false;
    gate_closing_ = false;
    deadline_.reset();
    frame.terminator = true;
    return frame;
  }
  if (!deadline_) {
    deadline_ = now + kFrameInterval;
  } else if (now - *deadline_ >= kFrameInterval) {
    frame.late = true;
    deadline_ = now + kFrameInterval;
  } else {
    *deadline_ += kFrameInterval;
  }
  return frame;
}

void CaptureQueue::clear() noexcept {
  pre_roll_.clear();
  send_.clear();
  gate_open_ = false;
  gate_closing_ = false;
  deadline_.reset();
}

}  // namespace marvek::media_worker::live
