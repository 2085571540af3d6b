// The mobile link through the built program against the loopback cloud: status, registration,
// pairing and the device report; phone tasks run as agent turns and as terminal input;
// decisions from the phone settle waiting tool calls; the link runs on its own, stops, and
// comes back after a restart.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/fake_cloud.h"
#include "support/fake_cloud_devices.h"
#include "support/host_calls.h"
#include "support/host_folders.h"
#include "support/host_restarts.h"
#include "support/loopback_services.h"
#include "support/sse_script.h"
#include "support/temp_folder.h"
#include "support/wait.h"
#include "text/base64.h"

namespace zelk::testing {
namespace {

namespace fs = std::filesystem;

// Runs the host program against a loopback cloud and checks both sides of the mobile link: what
// each call answers, and what the cloud was sent. The fixture hands the host the loopback
// addresses through its environment. A test signs in and registers, queues an answer in devices_,
// lets the host poll for it, and then reads back the registrations, heartbeats or task statuses
// the cloud recorded. Most tests trigger every poll themselves with cloud_device_poll_once, so the
// order of steps is fixed; the enabled-link test leaves the polling to the host's own loop and
// waits for events instead.
class CloudDeviceE2E : public HostRestartTest {
 protected:
  CloudDeviceE2E() { serve_cloud_member(services_.cloud(), member_); }

  HostOptions options() const override {
    HostOptions o = host_options();
    // This assignment replaces whatever environment host_options() set, so the two variables below
    // must be appended after it or they would be lost.
    o.env = services_.environment();
    o.env.emplace_back("ZELK_CLOUD_DEVICE_WAIT_MS", "50");
    o.env.emplace_back("OPENAI_API_KEY", "sk-e2e");
    return o;
  }

  void sign_in(HostProcess& host) {
    expect_ok(host, "membership_oauth_complete", {{"token", member_.token}});
  }
  fs::path device_folder() const { return host_data_dir() / "cloud-device"; }

  // The status bodies posted for one task, in order.
  std::vector<Json> statuses_of(const std::string& target) {
    // The target is compared as the cloud received it, still percent-encoded, so a task id with a
    // slash must be asked for in its encoded form. With no match the list is empty, and a caller
    // that takes back() relies on a status having been posted already.
    std::vector<Json> out;
    for (const auto& s : devices_.task_statuses()) {
      if (s["target"] == target) out.push_back(s["body"]);
    }
    return out;
  }
  std::optional<Json> task_event(HostProcess& host, const std::string& task_id) {
    // Only an event whose payload names this task counts, so events of earlier tasks in the same
    // test are passed over. Nothing within 30 seconds gives an empty optional, which callers
    // assert on before reading it.
    return host.wait_event("cloud-device-task", std::chrono::seconds(30),
                           [&](const Json& e) { return e["payload"]["taskId"] == task_id; });
  }

  // The order of these members matters: devices_ is built from the cloud in services_ and the
  // token in member_, so both must be declared before it.
  LoopbackServices services_{Service::cloud_api, Service::site};
  CloudMember member_;
  FakeCloudDevices devices_{services_.cloud(), member_.token};
  TempFolder project_;
};

TEST_F(CloudDeviceE2E, RegistersPairsAndReportsWorkspacesTerminalsAndAgents) {
  HostProcess& host = start();
  // Signed out, the pair code and the registration are refused under either command family, and
  // the empty list below shows that the refusal came before any request reached the cloud.
  EXPECT_EQ(expect_error(host, "cloud_device_pair_code"), "Sign in to Morvek membership first");
  EXPECT_EQ(expect_error(host, "mobile_link_register"), "Sign in to Morvek membership first");
  EXPECT_TRUE(devices_.registrations().empty());
  EXPECT_FALSE(host.call("cloud_device_unknown")["ok"]);

  sign_in(host);
  const Json status = expect_ok(host, "cloud_device_status");
  EXPECT_EQ(status["platform"], "linux");
  EXPECT_EQ(status["registered"], false);
  EXPECT_EQ(status["signedIn"], true);
  EXPECT_EQ(status["linkRunning"], false);
  // The device id exists before any registration: the status call has already left it in a file,
  // and the mobile_link name of the command reports the same one. Registration and pairing below
  // must keep using it.
  EXPECT_EQ(read_file_bytes(device_folder() / "cloud-device-id.txt"), status["deviceId"]);
  EXPECT_EQ(expect_ok(host, "mobile_link_status")["deviceId"], status["deviceId"]);

  const Json registered = expect_ok(host, "cloud_device_register");
  EXPECT_EQ(registered["registered"], true);
  EXPECT_EQ(registered["deviceName"], "Cloud name 1");
  ASSERT_EQ(devices_.registrations().size(), 1u);
  EXPECT_EQ(devices_.registrations()[0]["rotateSecret"], true);
  EXPECT_EQ(devices_.registrations()[0]["platform"], "linux");
  EXPECT_EQ(devices_.registrations()[0]["deviceId"], status["deviceId"]);

  const Json pair = expect_ok(host, "cloud_device_pair_code");
  EXPECT_EQ(pair["code"], "PAIR-42");
  EXPECT_EQ(pair["deepLink"], "zelk://pair?code=PAIR-42");
  EXPECT_EQ(pair["deviceId"], status["deviceId"]);
  EXPECT_EQ(pair["expiresAt"], "2030-01-01T00:00:00Z");

  const std::string workspace = expect_ok(host, "workspace_create",
                                          {{"name", "proj"}, {"projectPath", project_.path().string()}})["handle"];
  const std::string surface =
      expect_ok(host, "terminal_spawn", {{"executable", "/bin/sh"}, {"workspace", workspace}})["id"];
  // The process is a plain /bin/sh; in this test only the title speaks of claude. That is enough
  // for the report below to count one CLI agent in the workspace and to give the terminal the kind
  // "cli" and the agent kind "claude".
  expect_ok(host, "terminal_update_metadata", {{"surface", surface}, {"title", "claude code"}});

  const Json beat = expect_ok(host, "cloud_device_heartbeat");
  EXPECT_TRUE(beat["lastHeartbeatAt"].is_string()) << beat;
  EXPECT_TRUE(beat["lastError"].is_null());
  ASSERT_FALSE(devices_.heartbeats().empty());
  // The newest heartbeat is taken, because an earlier one could have been sent before the
  // workspace and terminal existed.
  const Json report = devices_.heartbeats().back()["projection"];
  // The report may list other entries, so the loop skips them. Without the flag a report that
  // lacks this workspace would run no expectation at all and pass; the terminal loop below does
  // the same.
  bool workspace_seen = false;
  for (const auto& w : report["workspaces"]) {
    if (w["id"] != workspace) continue;
    workspace_seen = true;
    EXPECT_EQ(w["rootPath"], project_.path().string());
    EXPECT_EQ(w["status"], "running");
    EXPECT_EQ(w["cliAgentCount"], 1);
  }
  EXPECT_TRUE(workspace_seen) << report.dump();
  bool terminal_seen = false;
  for (const auto& t : report["terminals"]) {
    if (t["id"] != surface) continue;
    terminal_seen = true;
    EXPECT_EQ(t["title"], "claude code");
    EXPECT_EQ(t["kind"], "cli");
    EXPECT_EQ(t["agentKind"], "claude");
  }
  EXPECT_TRUE(terminal_seen) << report.dump();
  ASSERT_FALSE(report["conversations"].empty());
  // The conversation id reuses the surface id without its prefix: "surface:abc" becomes "cli:abc".
  EXPECT_EQ(report["conversations"][0]["id"], "cli:" + surface.substr(std::string("surface:").size()));
  EXPECT_EQ(report["meta"]["needsYou"], false);
  EXPECT_EQ(report["meta"]["pendingApprovals"], 0);
  EXPECT_EQ(report["meta"]["platform"], "linux");

  // The secret is sealed in the credential store: no file holds it in the clear.
  const std::string secret = devices_.last_secret();
  // The host is stopped before the walk, so no file is still being written or removed while it is
  // read. The walk starts two levels above the data folder, which also covers what the host wrote
  // beside it.
  stop();
  for (const auto& entry : fs::recursive_directory_iterator(host_data_dir().parent_path().parent_path())) {
    if (!entry.is_regular_file()) continue;
    EXPECT_EQ(read_file_bytes(entry.path()).find(secret), std::string::npos) << entry.path();
  }
}

TEST_F(CloudDeviceE2E, PolledTasksRunAsTurnsAndAsTerminalInput) {
  HostProcess& host = start();
  sign_in(host);
  expect_ok(host, "cloud_device_register");

  const Json idle = expect_ok(host, "cloud_device_poll_once");
  // A poll that finds nothing is no error: both keys are there, with an empty list and a null
  // task.
  EXPECT_EQ(idle, Json({{"decisions", Json::array()}, {"task", nullptr}}));

  devices_.queue_poll({{"task", {{"id", "t/1"}, {"prompt", "hello"}}}});
  const Json polled = expect_ok(host, "cloud_device_poll_once");
  EXPECT_EQ(polled["task"]["id"], "t/1");
  // The slash in "t/1" must travel as %2F, or the id would split into two path segments and the
  // status would go to another address.
  const auto agent_statuses = statuses_of("/api/membership/tasks/t%2F1/status");
  // One task posts exactly two statuses, "running" before the turn and the outcome after it. Both
  // are there once the poll call has answered, so no waiting is needed.
  ASSERT_EQ(agent_statuses.size(), 2u);
  EXPECT_EQ(agent_statuses[0]["status"], "running");
  EXPECT_EQ(agent_statuses[0]["summary"], "executing on Windows zelk");
  EXPECT_EQ(agent_statuses[1]["status"], "completed");
  EXPECT_EQ(agent_statuses[1]["preview"], member_.chat_reply);
  // The task named no conversation, so the host made one with the "mobile-" prefix. The event for
  // the front end must carry the same id, or it would point at another conversation than the phone
  // does.
  const std::string conversation = agent_statuses[1]["localConversationId"];
  EXPECT_TRUE(conversation.starts_with("mobile-")) << conversation;
  auto event = task_event(host, "t/1");
  ASSERT_TRUE(event);
  EXPECT_EQ(event->at("payload")["status"], "completed");
  EXPECT_EQ(event->at("payload")["conversationId"], conversation);

  // The task names its conversation: the turn runs there.
  devices_.queue_poll({{"task", {{"id", "t2"}, {"prompt", "again"}, {"localConversationId", "phone-conv"}}}});
  expect_ok(host, "cloud_device_poll_once");
  EXPECT_EQ(statuses_of("/api/membership/tasks/t2/status").back()["localConversationId"], "phone-conv");

  const std::string workspace = expect_ok(host, "workspace_create")["handle"];
  // A terminal task types its line into the surface and sends back the newest output.
  const std::string surface =
      expect_ok(host, "terminal_spawn", {{"executable", "/bin/sh"}, {"workspace", workspace}})["id"];
  // Output arrives as base64 pieces. They are decoded and joined before the search, since the
  // needle may be split across two events; a piece that does not decode adds nothing.
  const auto output_has = [&](const std::string& needle) {
    std::string all;
    for (const auto& e : host.events()) {
      if (e["event"] == "terminal-output" && e["payload"]["surface"] == surface) {
        all += text::base64_decode(e["payload"].value("data_base64", "")).value_or("");
      }
    }
    return all.find(needle) != std::string::npos;
  };
  // The shell works out $((2*3)), so "typed-6" can appear only once the line has run. The
  // terminal's echo of the typed text still shows the sum itself. The escape codes around it
  // colour the line red.
  devices_.queue_poll({{"task",
                        {{"id", "t3"},
                         {"target", "Terminal"},
                         {"surfaceId", surface},
                         {"prompt", "printf '\\033[31mtyped-%s\\033[0m\\n' $((2*3))"}}}});
  expect_ok(host, "cloud_device_poll_once");
  ASSERT_TRUE(wait_until([&] { return output_has("typed-6"); }));
  EXPECT_EQ(statuses_of("/api/membership/tasks/t3/status").back()["summary"], "terminal inject ok");

  // Over 64 KiB of older output: the snapshot still shows the newest line, colours removed.
  expect_ok(host, "terminal_write",
            {{"surface", surface},
             {"data", "head -c 200000 /dev/zero | tr '\\0' x; printf '\\n\\033[32mfresh-%s\\033[0m\\n' $((6*7))\n"}});
  // The wait comes before the task is queued: the snapshot can hold "fresh-42" only if the host
  // has already received it. As above, 42 exists only in the output, not in the typed 6*7.
  ASSERT_TRUE(wait_until([&] { return output_has("fresh-42"); }));
  // An empty prompt with a surface is a valid task: it completes and its preview holds output that
  // was there before.
  devices_.queue_poll({{"task", {{"id", "t4"}, {"target", "tui"}, {"surfaceId", surface}, {"prompt", ""}}}});
  expect_ok(host, "cloud_device_poll_once");
  const Json snapshot = statuses_of("/api/membership/tasks/t4/status").back();
  EXPECT_EQ(snapshot["status"], "completed");
  const std::string preview = snapshot["preview"];
  EXPECT_NE(preview.find("fresh-42"), std::string::npos) << preview.substr(preview.size() - 200);
  EXPECT_EQ(preview.find('\x1b'), std::string::npos);

  // This terminal task names no surface. It still posts two statuses, the second one "failed", and
  // the front end gets the same error code in its event.
  devices_.queue_poll({{"task", {{"id", "t5"}, {"target", "shell"}, {"prompt", "ls"}}}});
  expect_ok(host, "cloud_device_poll_once");
  const auto failed = statuses_of("/api/membership/tasks/t5/status");
  ASSERT_EQ(failed.size(), 2u);
  EXPECT_EQ(failed[1]["status"], "failed");
  EXPECT_EQ(failed[1]["error"], "SURFACE_REQUIRED");
  auto failure = task_event(host, "t5");
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->at("payload")["error"], "SURFACE_REQUIRED");

  // Malformed answers change nothing.
  for (const Json& answer : {Json{{"task", {{"id", 5}}}}, Json{{"task", "x"}}, Json::array()}) {
    // The three answers are a numeric id, a task that is a string, and an array where an object
    // belongs. The poll call itself still succeeds for each and reports a null task.
    devices_.queue_poll(answer);
    EXPECT_EQ(expect_ok(host, "cloud_device_poll_once")["task"], nullptr) << answer;
  }
}

TEST_F(CloudDeviceE2E, DecisionsFromThePhoneSettleOnlyOnAnExplicitWord) {
  FakeProvider provider;
  HostProcess& host = start();
  expect_ok(host, "workspace_create", {{"name", "p"}, {"projectPath", project_.path().string()}});
  const auto waiting_write = [&](const std::string& conversation, const std::string& file) {
    // The model's reply must be queued before the message is sent, because the turn asks for it at
    // once. The call id is built from the file name, so "a.txt" gives "call-a.txt", which the
    // resumed request is checked for later.
    provider.push(call_reply("call-" + file, "zelk_write_file",
                             Json{{"path", file}, {"content", "hello"}}.dump()));
    expect_ok(host, "agent_chat_send",
              {{"message", "write"},
               {"conversation_id", conversation},
               {"mode", "chat"},
               {"workspace_root", project_.path().string()},
               {"base_url", provider.base_url()}});
  };
  waiting_write("conv", "a.txt");
  waiting_write("conv2", "b.txt");
  ASSERT_EQ(expect_ok(host, "agent_tool_pending").size(), 2u);

  sign_in(host);
  expect_ok(host, "cloud_device_register");
  // Neither a word outside the list, nor a decision that is no object, settles anything.
  devices_.queue_poll({{"decisions", Json::array({Json{{"disposition", "allowAlways"}}, "approve",
                                                  Json::object(), 7})}});
  expect_ok(host, "cloud_device_poll_once");
  EXPECT_EQ(expect_ok(host, "agent_tool_pending").size(), 2u);
  EXPECT_FALSE(fs::exists(project_.path() / "a.txt"));

  // The decision resumes the turn inside the poll call, and the turn then asks the model again, so
  // this reply has to be queued first.
  provider.push(text_reply("Written."));
  devices_.queue_poll(
      {{"decisions", Json::array({Json{{"disposition", "allowOnce"}, {"localConversationId", "conv"}}})}});
  const Json applied = expect_ok(host, "cloud_device_poll_once");
  EXPECT_EQ(applied["decisions"].size(), 1u);
  EXPECT_EQ(read_file_bytes(project_.path() / "a.txt"), "hello");
  // The decision names "conv", so only that write runs; the one in "conv2" must go on waiting.
  const Json pending = expect_ok(host, "agent_tool_pending");
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0]["conversation_id"], "conv2");
  // The turn resumed with the tool's result.
  ASSERT_EQ(provider.request_count(), 3u);
  const Json sent = Json::parse(provider.requests().back().body);
  EXPECT_EQ(sent["messages"].back()["tool_call_id"], "call-a.txt") << sent.dump();

  // The decision may also come under the keys "decision" and "conversationId", and the word is
  // matched despite its capital letter and the spaces around it. A refusal clears the pending call
  // without writing the file.
  devices_.queue_poll(
      {{"decisions", Json::array({Json{{"decision", " Rejected "}, {"conversationId", "conv2"}}})}});
  expect_ok(host, "cloud_device_poll_once");
  EXPECT_TRUE(expect_ok(host, "agent_tool_pending").empty());
  EXPECT_FALSE(fs::exists(project_.path() / "b.txt"));
}

TEST_F(CloudDeviceE2E, EnabledLinkRunsTasksOnItsOwnStopsAndResumesAfterARestart) {
  HostProcess& host = start();
  // The string "true" is not taken for a boolean, and the refused call leaves no settings file
  // behind.
  EXPECT_EQ(expect_error(host, "cloud_device_set_enabled", {{"enabled", "true"}}),
            "enabled bool required");
  EXPECT_FALSE(fs::exists(device_folder() / "cloud-device-enabled.txt"));
  // The wish to be enabled is stored even when signed out, but the link does not run without a
  // membership. Setting it again after the sign-in starts it.
  const Json signed_out = expect_ok(host, "cloud_device_set_enabled", {{"enabled", true}});
  EXPECT_EQ(signed_out["enabled"], true);
  EXPECT_EQ(signed_out["linkRunning"], false);
  EXPECT_EQ(read_file_bytes(device_folder() / "cloud-device-enabled.txt"), "1");

  sign_in(host);
  EXPECT_EQ(expect_ok(host, "mobile_link_set_enabled", {{"enabled", true}})["linkRunning"], true);
  // No call asks for these heartbeats: three of them show that the link keeps going by itself. The
  // task queued next is likewise fetched without cloud_device_poll_once.
  ASSERT_TRUE(devices_.wait_for_heartbeats(3));
  devices_.queue_poll({{"task", {{"id", "loop-task"}, {"prompt", "hi"}}}});
  auto event = task_event(host, "loop-task");
  ASSERT_TRUE(event);
  EXPECT_EQ(event->at("payload")["status"], "completed");

  const Json off = expect_ok(host, "cloud_device_set_enabled", {{"enabled", false}});
  EXPECT_EQ(off["linkRunning"], false);
  EXPECT_EQ(read_file_bytes(device_folder() / "cloud-device-enabled.txt"), "0");

  // Stopped, but still enabled: the next start brings the link back after "host-ready".
  expect_ok(host, "cloud_device_start_link");
  const Json stopped = expect_ok(host, "cloud_device_stop_link");
  EXPECT_EQ(stopped["linkRunning"], false);
  EXPECT_EQ(stopped["enabled"], true);
  HostProcess& again = restart();
  // Counted only after the restart, so the first host's heartbeats cannot satisfy the wait: with 5
  // already recorded, the new host must bring the total to 7.
  const std::size_t before = devices_.heartbeats().size();
  ASSERT_TRUE(devices_.wait_for_heartbeats(before + 2));
  EXPECT_TRUE(wait_until([&] { return expect_ok(again, "cloud_device_status")["linkRunning"] == true; }));
  devices_.queue_poll({{"task", {{"id", "after-restart"}, {"prompt", "hi"}}}});
  ASSERT_TRUE(task_event(again, "after-restart"));
}

TEST_F(CloudDeviceE2E, RefusedPollsReregisterWithABackOff) {
  HostProcess& host = start();
  sign_in(host);
  expect_ok(host, "cloud_device_register");
  devices_.refuse_next_polls(1);
  // The refused poll fails with "reauth", but before answering it has registered again with a new
  // secret, which makes two registrations. The poll is not repeated within the call; the next one
  // goes through.
  EXPECT_EQ(expect_error(host, "cloud_device_poll_once"), "reauth");
  ASSERT_EQ(devices_.registrations().size(), 2u);
  EXPECT_EQ(devices_.registrations()[1]["rotateSecret"], true);
  // The fresh secret works.
  EXPECT_EQ(expect_ok(host, "cloud_device_poll_once")["task"], nullptr);

  devices_.conflict_next_registrations(1, R"({"error":"DEVICE_ID_CONFLICT"})");
  // Read before registering, because the conflict makes the host change its id. One refusal is
  // overcome within a single call: the host registers again under a new id and with a new secret.
  const std::string old_id = expect_ok(host, "cloud_device_status")["deviceId"];
  const Json rotated = expect_ok(host, "cloud_device_register");
  EXPECT_NE(rotated["deviceId"], old_id);
  EXPECT_EQ(devices_.registrations().back()["rotateSecret"], true);
  EXPECT_EQ(devices_.registrations().back()["deviceId"], rotated["deviceId"]);

  // One conflict was overcome above, so two are queued here to make the call fail. The error
  // carries the HTTP status and the cloud's text, while lastError keeps the text alone.
  devices_.conflict_next_registrations(2, "Belongs to ANOTHER ACCOUNT");
  EXPECT_EQ(expect_error(host, "cloud_device_register"),
            "device_register HTTP 409: Belongs to ANOTHER ACCOUNT");
  EXPECT_EQ(expect_ok(host, "cloud_device_status")["lastError"], "Belongs to ANOTHER ACCOUNT");
}

}  // namespace
}  // namespace zelk::testing
