/*
 * Runs both ends of the instance socket inside one process, on a path in a temporary folder, to
 * check the hand-over of arguments and the takeover of a dead socket file. A last test checks that
 * HOME decides the socket's name.
 */
#include "host/single_instance.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace qv::host {
namespace {

namespace fs = std::filesystem;

class Instances : public ::testing::Test {
 protected:
  void SetUp() override {
    sock_ = dir_ / "i.sock";
  }
  qv::testing::TempDir dir_{"qv-instance"};
  fs::path sock_;
};

TEST_F(Instances, TheSecondLaunchHandsItsArgumentsToTheFirst) {
  // These outlive first, being declared before it; its destructor joins the listening thread, so
  // the callback cannot touch them once they are gone.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::vector<std::string>> got;
  auto first = SingleInstance::acquire(sock_, {}, [&](std::vector<std::string> args) {
    std::lock_guard lock(mu);
    got.push_back(std::move(args));
    cv.notify_all();
  });
  ASSERT_TRUE(first);
  EXPECT_FALSE((*first)->forwarded());
  auto second = SingleInstance::acquire(sock_, {"quorvik://a/b", "ü"}, nullptr);
  ASSERT_TRUE(second);
  EXPECT_TRUE((*second)->forwarded());
  std::unique_lock lock(mu);
  // The predicate covers a callback that ran before the wait began.
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return !got.empty(); }));
  EXPECT_EQ(got[0], (std::vector<std::string>{"quorvik://a/b", "ü"}));
}

TEST_F(Instances, AStaleSocketFileIsReplaced) {
  // A socket left behind by a crashed instance: bound, then closed.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s", sock_.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ::close(fd);
  // connect is refused because nobody listens, yet the leftover file would make a new bind fail,
  // so acquire has to unlink it.
  auto first = SingleInstance::acquire(sock_, {}, nullptr);
  ASSERT_TRUE(first) << first.error();
  EXPECT_FALSE((*first)->forwarded());
  first->reset();
  EXPECT_FALSE(fs::exists(sock_));  // the first instance removes its socket on exit
}

TEST(InstanceSocket, IsKeyedToHome) {
  const char* old = std::getenv("HOME");
  // Copied, because the pointer from getenv may not survive setenv.
  std::string saved = old ? old : "";
  setenv("HOME", "/tmp/qv-home-a", 1);
  auto a = instance_socket_path();
  setenv("HOME", "/tmp/qv-home-b", 1);
  auto b = instance_socket_path();
  setenv("HOME", saved.c_str(), 1);
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(a->parent_path(), b->parent_path());
}

}  // namespace
}  // namespace qv::host
