#include "host/request_leader.h"

#include <spdlog/spdlog.h>

#include <exception>
#include <utility>
#include <vector>

#include "runtime/logging.h"

namespace zelk::host {

RequestLeader::RequestLeader(StdinRequests& input, RequestTasks& tasks, runtime::TaskPool& pool,
                             std::chrono::milliseconds give_back_after,
                             std::function<void()> input_ended)
    : input_(input),
      tasks_(tasks),
      pool_(pool),
      give_back_after_(give_back_after),
      input_ended_(std::move(input_ended)) {}

void RequestLeader::run() {
  std::unique_lock lock(mutex_);
  while (!ended_) {
    if (!home_reads_) {
      changed_.wait(lock, [&] { return home_reads_ || ended_; });
      continue;
    }
    lock.unlock();
    read_at_home();
    lock.lock();
  }
}

void RequestLeader::read_at_home() {
  std::vector<json::HostRequest> batch;
  try {
    for (;;) {
      if (input_.next(batch) == StdinRequests::Next::Ended) break;
      const bool lone = batch.size() == 1;
      tasks_.start(batch);
      // A lone request is what a person at work sends: the next one is likely lone too.
      if (lone && lend_reading()) return;
    }
  } catch (const std::exception& e) {
    // Nobody would read again: the host ends as it does at the end of its input.
    runtime::logger("zelk_host")->error("reading requests failed e={}", e.what());
  }
  end_input();
}

void RequestLeader::read_on_worker() {
  std::optional<RequestTasks::Task> own;
  std::vector<json::HostRequest> batch;
  try {
    for (;;) {
      const auto next = input_.next(batch, give_back_after_);
      if (next == StdinRequests::Next::Ended) {
        end_input();
        return;
      }
      if (next == StdinRequests::Next::Quiet || batch.size() > 1) {
        tasks_.start(batch);
        give_back_home();
        return;
      }
      own = tasks_.take(std::move(batch.front()));
      batch.clear();
      if (!own) continue;  // its quick form answered it
      // Numbered before the reading passes on, so it keeps its place in reading order.
      if (!lend_reading()) give_back_home();
      break;
    }
  } catch (const std::exception& e) {
    runtime::logger("zelk_host")->error("reading requests failed e={}", e.what());
    end_input();
    // A request already taken is still run and answered: shutdown waits for it.
    if (!own) return;
  }
  try {
    own->run();
  } catch (const std::exception& e) {
    // As on the pool: the request's answer could not be written.
    runtime::logger("zelk_host")->warn("request task failed e={}", e.what());
  }
}

bool RequestLeader::lend_reading() {
  {
    // Before the worker can give the reading back, or the home thread would miss it.
    std::lock_guard lock(mutex_);
    home_reads_ = false;
  }
  std::function<void()> reader = [this] { read_on_worker(); };
  if (pool_.spawn_on_idle(reader)) return true;
  std::lock_guard lock(mutex_);
  home_reads_ = true;
  return false;
}

void RequestLeader::give_back_home() {
  std::lock_guard lock(mutex_);
  home_reads_ = true;
  changed_.notify_all();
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
