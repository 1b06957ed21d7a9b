/*
 * Tests the loopback sockets layer with a fixture that listens on a free port, pairs a client with
 * its accepted end and reads until end of stream. The cases cover traffic both ways with
 * half-close, read deadlines, writing to a vanished peer, port reuse, and the peer's owner,
 * including how it is looked up in a kernel socket table. A last case checks that spawned programs
 * inherit no socket descriptors.
 */
#include "vesk/platform/sockets.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace vesk::platform {
namespace {

using std::chrono::milliseconds;

class SocketsTest : public ::testing::Test {
 protected:
  // Port 0 takes any free port, and each test learns which one from port().
  void SetUp() override { ASSERT_FALSE(listen_on_loopback(0, 16, listener_)); }

  // A connection to the listener and the accepted end of it.
  void Connect(std::unique_ptr<Connection>& client, std::unique_ptr<Connection>& server) {
    // The kernel completes a loopback connect against the listener's backlog, so connecting before
    // accepting works on one thread.
    ASSERT_FALSE(connect_to_loopback(listener_->port(), client));
    ASSERT_FALSE(listener_->accept(server));
  }

  static std::string ReadAll(Connection& connection) {
    std::string text;
    char buffer[256];
    for (;;) {
      std::size_t got = 0;
      // A failure or a zero-byte read ends the loop with what has arrived. Each wait is capped at
      // 2 seconds, so a peer that never closes cannot hang the test.
      if (connection.read_some(buffer, sizeof buffer, deadline_after(milliseconds(2000)), got) ||
          got == 0) {
        return text;
      }
      text.append(buffer, got);
    }
  }

  std::unique_ptr<Listener> listener_;
};

TEST_F(SocketsTest, BytesTravelBothWaysAndShutdownEndsTheStream) {
  std::unique_ptr<Connection> client, server;
  Connect(client, server);
  ASSERT_FALSE(client->write_all("hello", deadline_after(milliseconds(1000))));
  ASSERT_FALSE(client->shutdown_sending());
  EXPECT_EQ(ReadAll(*server), "hello");
  // The other way still works after the client stopped sending.
  ASSERT_FALSE(server->write_all("back", deadline_after(milliseconds(1000))));
  // Destroying the server end closes it, so the client reads end of stream after "back".
  server.reset();
  EXPECT_EQ(ReadAll(*client), "back");
}

TEST_F(SocketsTest, ReadThatWaitsPastItsDeadlineFails) {
  std::unique_ptr<Connection> client, server;
  Connect(client, server);
  char byte;
  std::size_t got = 0;
  EXPECT_TRUE(server->read_some(&byte, 1, deadline_after(milliseconds(50)), got));
  EXPECT_EQ(got, 0u);
}

TEST_F(SocketsTest, WritingToAPeerThatHasGoneFailsWithoutASignal) {
  std::unique_ptr<Connection> client, server;
  Connect(client, server);
  client.reset();
  // Up to ten 1 MiB writes are tried. If any of them raised SIGPIPE with its default action, the
  // test process would die instead of seeing the failure.
  std::string big(1 << 20, 'x');
  Failure failure;
  // The first write may still be taken by the kernel; a later one meets the reset.
  for (int i = 0; i < 10 && !failure; ++i) {
    failure = server->write_all(big, deadline_after(milliseconds(1000)));
  }
  EXPECT_TRUE(failure);
}

TEST_F(SocketsTest, SecondListenerOnAPortIsRefused) {
  std::unique_ptr<Listener> second;
  Failure failure = listen_on_loopback(listener_->port(), 16, second);
  EXPECT_TRUE(failure.already_there()) << *failure;
}

TEST_F(SocketsTest, PortIsFreeAgainWhileItsOldConnectionsLinger) {
  const std::uint16_t port = listener_->port();
  {
    std::unique_ptr<Connection> client, server;
    Connect(client, server);
    // The side that closes first waits out TIME_WAIT on the port.
    ASSERT_FALSE(server->shutdown_sending());
    EXPECT_EQ(ReadAll(*client), "");
    server.reset();
  }
  listener_.reset();
  // Binding the same port must succeed even though the closed connection may still linger on it.
  EXPECT_FALSE(listen_on_loopback(port, 16, listener_));
}

TEST_F(SocketsTest, PeerOfALoopbackConnectionIsThisUser) {
  std::unique_ptr<Connection> client, server;
  Connect(client, server);
  // Both ends belong to this test process, so each peer's owner is the current user.
  EXPECT_EQ(server->peer_user(), current_user());
  EXPECT_EQ(client->peer_user(), current_user());
}

// A peer that has closed its socket leaves one that no program owns; the
// system shows it as uid 0's, which is root's, so it must name no owner.
TEST_F(SocketsTest, PeerThatHasClosedItsSocketHasNoOwner) {
  std::unique_ptr<Connection> client, server;
  Connect(client, server);
  client.reset();
  // Reading to end of stream makes sure the client's close has reached this side before the owner
  // is asked.
  EXPECT_EQ(ReadAll(*server), "");
  EXPECT_EQ(server->peer_user(), std::nullopt);
  EXPECT_FALSE(is_same_user(server->peer_user()));
  // And once this side has closed too, the peer waits out time-wait.
  ASSERT_FALSE(server->shutdown_sending());
  std::this_thread::sleep_for(milliseconds(50));
  EXPECT_FALSE(is_same_user(server->peer_user()));
}

TEST(IsSameUser, OnlyAKnownOwnerThatIsThisUser) {
  EXPECT_TRUE(is_same_user(current_user()));
  EXPECT_FALSE(is_same_user(current_user() + 1));
  EXPECT_FALSE(is_same_user(std::nullopt));
}

TEST_F(SocketsTest, ProgramsWeStartInheritNoSocket) {
  std::unique_ptr<Connection> client, server;
  Connect(client, server);
  // The file is named by pid so that test processes running at once write separate files.
  std::string out = ::testing::TempDir() + "vesk-fds-" + std::to_string(::getpid());
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // $$ is the spawned shell's own pid, so ls lists the descriptors it inherited. Its stdout goes
  // to the file opened on fd 1.
  char sh[] = "/bin/sh", c[] = "-c", script[] = "ls -l /proc/$$/fd";
  char* argv[] = {sh, c, script, nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, "/bin/sh", &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  std::stringstream listing;
  listing << std::ifstream(out).rdbuf();
  std::remove(out.c_str());
  // A "0 ->" entry proves the listing was written at all. No "socket:" entry means neither
  // connection end nor the listener reached the child.
  EXPECT_NE(listing.str().find("0 ->"), std::string::npos) << listing.str();
  EXPECT_EQ(listing.str().find("socket:"), std::string::npos) << listing.str();
}

TEST(SocketOwnerInTable, FindsTheRowWithBothEnds) {
  const std::string table =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
      "timeout inode\n"
      "   0: 0100007F:5A59 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        "
      "0 1 1 0 100 0 0 10 0\n"
      "   1: 0100007F:5A59 0100007F:9C40 01 00000000:00000000 00:00000000 00000000  1000        "
      "0 2 1 0 20 4 30 10 -1\n"
      "   2: 0100007F:9C40 0100007F:5A59 01 00000000:00000000 00:00000000 00000000 65534        "
      "0 3 1 0 20 4 30 10 -1\n";
  // Rows match on local, then remote address. Row 2 has 9C40 local and 5A59 remote, so it gives
  // uid 65534, while the swapped pair picks row 1 and gives 1000. The listening row 0 matches
  // neither.
  EXPECT_EQ(socket_owner_in_table(table, "0100007F:9C40", "0100007F:5A59"), 65534u);
  EXPECT_EQ(socket_owner_in_table(table, "0100007F:5A59", "0100007F:9C40"), 1000u);
  EXPECT_EQ(socket_owner_in_table(table, "0100007F:9C41", "0100007F:5A59"), std::nullopt);
  EXPECT_EQ(socket_owner_in_table("", "0100007F:9C40", "0100007F:5A59"), std::nullopt);
  // A socket its program has closed: inode 0, uid 0.
  const std::string closed =
      "   3: 0100007F:9C42 0100007F:5A59 06 00000000:00000000 03:00000F9E 00000000     0        "
      "0 0 3 0000000000000000\n";
  EXPECT_EQ(socket_owner_in_table(closed, "0100007F:9C42", "0100007F:5A59"), std::nullopt);
  // A row cut short names no owner.
  EXPECT_EQ(socket_owner_in_table("   2: 0100007F:9C40 0100007F:5A59 01\n", "0100007F:9C40",
                                  "0100007F:5A59"),
            std::nullopt);
}

}  // namespace
}  // namespace vesk::platform
