/*
 * Checks the compact JSON text that server_status_to_json and env_check_items_to_json produce.
 * Whole strings are compared, so key order, escaping and number width are all fixed by these
 * tests. The server cases cover both booleans, an empty pid and process name, and the largest port
 * and pid values.
 */
#include "model/runtime_records.h"

#include <gtest/gtest.h>

namespace zyq {
namespace {

TEST(ServerStatus, IsWrittenWithEveryKeyInOrder) {
  const ServerStatus stopped{.running = false,
                             .port_open = false,
                             .port = 3081,
                             .pid = 0,
                             .process_name = "",
                             .url = "http://127.0.0.1:3081",
                             .auth_url = "",
                             .message = "服务器未运行（端口 3081 无监听）"};
  EXPECT_EQ(server_status_to_json(stopped),
            R"({"running":false,"port_open":false,"port":3081,"pid":0,"process_name":"","url":"http://127.0.0.1:3081",)"
            R"("auth_url":"","message":"服务器未运行（端口 3081 无监听）"})");

  // The second record uses 65535 and 4294967295 to show that port and pid come out as plain
  // unsigned decimals, with no sign and no truncation.
  const ServerStatus running{.running = true,
                             .port_open = true,
                             .port = 65535,
                             .pid = 4294967295u,
                             .process_name = "node",
                             .url = "http://127.0.0.1:65535",
                             .auth_url = "http://127.0.0.1:65535/?token=t",
                             .message = "m"};
  EXPECT_EQ(server_status_to_json(running),
            R"({"running":true,"port_open":true,"port":65535,"pid":4294967295,"process_name":"node",)"
            R"("url":"http://127.0.0.1:65535","auth_url":"http://127.0.0.1:65535/?token=t","message":"m"})");
}

TEST(EnvCheckItem, AListIsOneCompactArray) {
  // An empty vector gives the two-character array, with no whitespace inside.
  EXPECT_EQ(env_check_items_to_json({}), "[]");
  const std::vector<EnvCheckItem> items = {
      {.id = "node", .name = "Node.js", .status = "ok", .message = "v20", .fix_hint = ""},
      {.id = "npm", .name = "npm", .status = "error", .message = "未找到", .fix_hint = "安装 \"npm\""},
  };
  // Items are joined by commas with no spaces, and keys follow the order id, name, status,
  // message, fix_hint. The quotes inside fix_hint come back as backslash escapes, while non-ASCII
  // text stays raw UTF-8.
  EXPECT_EQ(env_check_items_to_json(items),
            R"([{"id":"node","name":"Node.js","status":"ok","message":"v20","fix_hint":""},)"
            R"({"id":"npm","name":"npm","status":"error","message":"未找到","fix_hint":"安装 \"npm\""}])");
}

}  // namespace
}  // namespace zyq
