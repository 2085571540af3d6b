#include "host/request_leader.h"

#include <spdlog/spdlog.h>

#include <exception>
#include <utility>
#include <vector>

#include "runtime/logging.h"

namespace zelk::host {

RequestLeader::RequestLeader(StdinRequests& input, RequestTasks& tasks, runtime::TaskPool& pool,
                             std::function<void()> input_ended)
    : input_(input), tasks_(tasks), pool_(pool), input_ended_(std::move(input_ended)) {}

void RequestLeader::run() {
  lead(true);
  std::unique_lock lock(mutex_);
  for (;;) {
    home_waiting_ = true;
    changed_.wait(lock, [&] { return home_reads_ || ended_; });
    home_waiting_ = false;
    if (!home_reads_) return;
    home_reads_ = false;
    lock.unlock();
    lead(true);
    lock.lock();
  }
}

void RequestLeader::lead(bool at_home) {
  RequestTasks::NumberedTask own;  // a lone request this thread runs once another reads on
  try {
    std::vector<json::HostRequest> batch;
    for (;;) {
      if (!input_.next(batch)) {
        end_input();
        return;
      }
      if (batch.size() == 1) {
        // Numbered before the reading passes on, so it keeps its place in reading order.
        own = tasks_.number(std::move(batch.front()));
        batch.clear();
        if (pass_reading(at_home, true)) break;
        tasks_.start(std::exchange(own, {}));
        continue;
      }
      tasks_.start(batch);
      if (!at_home && pass_reading(false, false)) return;
    }
  } catch (const std::exception& e) {
    // Nobody would read again: the host ends as it does at the end of its input.
    runtime::logger("zelk_host")->error("reading requests failed e={}", e.what());
    if (own.run) tasks_.start(std::exchange(own, {}));
    end_input();
    return;
  }
  try {
    own.run();
  } catch (const std::exception& e) {
    // As on the pool: the request's answer could not be written.
    runtime::logger("zelk_host")->warn("request task failed e={}", e.what());
  }
}

bool RequestLeader::pass_reading(bool at_home, bool to_pool) {
  {
    std::lock_guard lock(mutex_);
    if (!at_home && home_waiting_ && !home_reads_) {
      home_reads_ = true;
      changed_.notify_one();
      return true;
    }
  }
  if (!to_pool) return false;
  std::function<void()> follower = [this] { lead(false); };
  return pool_.spawn_on_idle(follower);
}

void RequestLeader::end_input() {
  // Whatever it throws, the home thread must learn that the input ended, or it would wait
  // for ever.
  try {
    input_ended_();
  } catch (const std::exception& e) {
    runtime::logger("zelk_host")->warn("ending with the input failed e={}", e.what());
  }
  std::lock_guard lock(mutex_);
  ended_ = true;
  changed_.notify_all();
}

}  // namespace zelk::host
