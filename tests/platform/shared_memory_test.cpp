// Named sections and mutexes: the user's own namespace, objects that live as long
// as their holders and go with the last one, sections cut short, bounded waits.

#include "platform/shared_memory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/planted_object.h"
#include "tests/support/wait.h"

using namespace platform;
using namespace quillet::testing;
using namespace std::chrono_literals;

namespace {

// A name of our own for each test, so that runs never meet.
std::string uniqueName(const char* what) {
  // The process id keeps test programs that run at the same time apart, and `what` the tests
  // within one. The prefix is needed, since shared_object_name gives an empty string for a name
  // without it.
  return std::string("Local\\quillet_test_") + what + "_" + std::to_string(::getpid());
}

// The object name brings its own leading slash, so the two parts are simply joined. Through this
// path the tests look at, cut or remove an object behind its holders' backs.
std::string pathOf(const std::string& name) { return "/dev/shm" + shared_object_name(name); }

}  // namespace

TEST(SharedMemory, NamesLieInTheUsersOwnNamespace) {
  const std::string user = "/local." + std::to_string(::geteuid()) + ".";
  EXPECT_EQ(shared_object_name("Local\\quillet_x.data"), user + "quillet_x.data");
  EXPECT_EQ(shared_object_name("Local\\" + std::string(230, 'n')), user + std::string(230, 'n'));
  // Refused are another namespace, no namespace, nothing after the prefix, a slash or a further
  // backslash in the rest, and a prefix in other case.
  for (const std::string name : {"Global\\x", "x", "Local\\", "Local\\a/b", "Local\\a\\b", "local\\x"})
    EXPECT_EQ(shared_object_name(name), "") << name;
  // The limit lies between 230 and 231 characters after the prefix.
  EXPECT_EQ(shared_object_name("Local\\" + std::string(231, 'n')), "") << "longer than a file name";
}

TEST(SharedMemory, ObjectsAreMadeForTheirOwnerAlone) {
  const std::string name = uniqueName("mode");
  // With a mask of 0 nothing is taken off the mode that open asks for. Under a mask of 077 even a
  // request for 0666 would end as 0600 and pass the check below.
  mode_t mask = ::umask(0);
  auto section = SharedSection::open(name + ".data", 4096);
  auto mutex = NamedMutex::open(name + ".mutex");
  ::umask(mask);
  // Checked only once the mask is back, because a failed ASSERT leaves the test at once.
  ASSERT_TRUE(section && mutex);
  // The mutex's object holds no bytes, hence its size of 0.
  for (const auto& [object, size] : {std::pair{name + ".data", 4096}, std::pair{name + ".mutex", 0}}) {
    struct stat st;
    ASSERT_EQ(::stat(pathOf(object).c_str(), &st), 0) << object;
    EXPECT_EQ(st.st_uid, ::geteuid()) << object;
    // 07777 drops the file type but keeps the set-id and sticky bits, so these must be clear too.
    EXPECT_EQ(st.st_mode & 07777, 0600u) << object;
    EXPECT_EQ(st.st_size, size) << object;
  }
}

// An object that open would not have made itself: it belongs to another user, or to us with a mode
// other than 0600.
struct PlantedCase {
  const char* label;
  uid_t owner;  // kNobody, or 0 for ourselves
  mode_t mode;
};

// GoogleTest finds this by argument-dependent lookup and prints the label instead of the raw bytes
// of the case.
void PrintTo(const PlantedCase& c, std::ostream* os) { *os << c.label; }

class PlantedObjects : public ::testing::TestWithParam<PlantedCase> {};

// Opening a name that leads to a planted object must fail with access denied, and must neither
// empty the object nor mend its owner or mode.
TEST_P(PlantedObjects, AreRefusedAndLeftAsTheyAre) {
  const auto& param = GetParam();
  // Our own id is known only at run time, so the cases carry 0 for it.
  const uid_t owner = param.owner == 0 ? ::geteuid() : param.owner;
  const std::string name = uniqueName("planted");
  PlantedObject data(pathOf(name + ".data"), owner, param.mode, "{\"planted\":1}");
  PlantedObject mutex(pathOf(name + ".mutex"), owner, param.mode, "");
  if (!data.ok() || !mutex.ok()) GTEST_SKIP() << "planting as another user needs root";

  // Cleared first, so that the error checked below comes from this open and is not left over from
  // an earlier call.
  set_last_error(ERROR_SUCCESS);
  EXPECT_EQ(SharedSection::open(name + ".data", 4096), nullptr);
  EXPECT_EQ(last_error(), ERROR_ACCESS_DENIED);
  set_last_error(ERROR_SUCCESS);
  EXPECT_EQ(NamedMutex::open(name + ".mutex"), nullptr);
  EXPECT_EQ(last_error(), ERROR_ACCESS_DENIED);

  EXPECT_EQ(headOfFile(data.path()), "{\"planted\":1}");
  struct stat st;
  ASSERT_EQ(::stat(data.path().c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, owner);
  EXPECT_EQ(st.st_mode & 07777, param.mode);
}

// Somebody removed the objects of a name and planted others there: the holders do
// not follow the name into them and keep what they hold.
TEST_P(PlantedObjects, InPlaceOfHeldOnesAreRefusedAndTheHeldOnesKept) {
  const auto& param = GetParam();
  const uid_t owner = param.owner == 0 ? ::geteuid() : param.owner;
  const std::string name = uniqueName("replaced");
  auto section = SharedSection::open(name + ".data", 64);
  auto mutex = NamedMutex::open(name + ".mutex");
  ASSERT_TRUE(section && mutex);
  auto view = section->map(64);
  // Five bytes take the terminator along, so the text read back further down is a complete C
  // string.
  ASSERT_TRUE(view->write(0, "held", 5));
  // Unlinking takes away only the name; the objects live on for the holders that have them open.
  ASSERT_EQ(::unlink(pathOf(name + ".data").c_str()), 0);
  ASSERT_EQ(::unlink(pathOf(name + ".mutex").c_str()), 0);
  PlantedObject data(pathOf(name + ".data"), owner, param.mode, "{\"planted\":1}");
  PlantedObject planted(pathOf(name + ".mutex"), owner, param.mode, "");
  if (!data.ok() || !planted.ok()) GTEST_SKIP() << "planting as another user needs root";

  set_last_error(ERROR_SUCCESS);
  EXPECT_EQ(section->follow_name(), Follow::refused);
  EXPECT_EQ(last_error(), ERROR_ACCESS_DENIED);
  char text[5] = {};
  ASSERT_TRUE(view->read(0, text, 5));
  EXPECT_STREQ(text, "held");
  // Starts as another value than the one expected, so the check passes only if lock really writes
  // it.
  Follow followed = Follow::same;
  set_last_error(ERROR_SUCCESS);
  // The lock is gained on the held object although the name could not be followed. A caller learns
  // of the refusal only through `followed` and the last error, not from the result.
  ASSERT_EQ(mutex->lock(0, &followed), WAIT_OBJECT_0);
  EXPECT_EQ(followed, Follow::refused);
  EXPECT_EQ(last_error(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(mutex->unlock());

  // These are the last holders of the old objects, and a last holder normally removes the name.
  // Here the name leads to something else by now, so it has to stay.
  section.reset();
  mutex.reset();
  EXPECT_EQ(headOfFile(data.path()), "{\"planted\":1}");
  struct stat st;
  ASSERT_EQ(::stat(data.path().c_str(), &st), 0) << "the last holder of the old objects removes nothing";
  EXPECT_EQ(st.st_uid, owner);
  EXPECT_EQ(st.st_mode & 07777, param.mode);
  EXPECT_TRUE(fileExists(planted.path()));
}

// The labels become part of the test names, which is why they keep to letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Owners, PlantedObjects,
                         ::testing::Values(PlantedCase{"nobody_0666", kNobody, 0666},
                                           PlantedCase{"nobody_0600", kNobody, 0600}, PlantedCase{"ours_0666", 0, 0666},
                                           PlantedCase{"ours_0644", 0, 0644}, PlantedCase{"ours_0660", 0, 0660},
                                           PlantedCase{"ours_0400", 0, 0400}),
                         [](const auto& info) { return std::string(info.param.label); });

// A newcomer takes a held section of another size as it is, and says it is not of
// its size; its accesses beyond the end fail until it mends the size.
TEST(SharedMemory, AHeldSectionOfAnotherSizeIsOpenedForItsHolderToMend) {
  const std::string name = uniqueName("size");
  auto held = SharedSection::open(name + ".data", 100);
  ASSERT_TRUE(held);
  // Opening neither fails nor resizes: the object keeps its 100 bytes while the newcomer expects
  // 4096.
  auto newcomer = SharedSection::open(name + ".data", 4096);
  ASSERT_TRUE(newcomer);
  EXPECT_FALSE(newcomer->has_its_size());
  EXPECT_EQ(last_error(), ERROR_INVALID_DATA);
  auto view = newcomer->map(4096);
  ASSERT_TRUE(view);
  char bytes[16] = {};
  // Bytes 4000 to 4015 lie inside the view of 4096 but past the 100 the object has, so the error
  // is end of file and not a bad parameter.
  EXPECT_FALSE(view->read(4000, bytes, sizeof bytes));
  EXPECT_EQ(last_error(), ERROR_HANDLE_EOF);
  EXPECT_EQ(newcomer->map(4097), nullptr) << "more than it was opened with";

  ASSERT_TRUE(newcomer->restore_size());
  EXPECT_TRUE(newcomer->has_its_size());
  // The view mapped before the repair works now; it need not be mapped again.
  EXPECT_TRUE(view->read(4000, bytes, sizeof bytes));
  // Each holder compares with the size it opened with itself, here 100 against the 4096 the object
  // has now.
  EXPECT_FALSE(held->has_its_size()) << "grown, for the first holder";
}

TEST(SharedMemory, AnObjectLivesAsLongAsItsHoldersAndGoesWithTheLast) {
  const std::string name = uniqueName("life") + ".data";
  auto first = SharedSection::open(name, 64);
  auto second = SharedSection::open(name, 64);
  ASSERT_TRUE(first && second);
  // The view is a temporary that is gone after this statement; the bytes stay because the
  // section's object holds them.
  ASSERT_TRUE(first->map(64)->write(0, "kept", 5));
  first.reset();
  ASSERT_TRUE(fileExists(pathOf(name)));
  char text[5] = {};
  ASSERT_TRUE(second->map(64)->read(0, text, 5));
  EXPECT_STREQ(text, "kept");
  second.reset();
  EXPECT_FALSE(fileExists(pathOf(name))) << "the last holder removes the object";

  auto later = SharedSection::open(name, 64);
  ASSERT_TRUE(later);
  ASSERT_TRUE(later->map(64)->read(0, text, 5));
  // Compares all five bytes; as a C string the text would end at its first zero. Zeros show that
  // this is a new object and not the removed one.
  EXPECT_EQ(std::string(text, 5), std::string(5, '\0'));
}

TEST(SharedMemory, ASectionCutShortFailsItsAccessesUntilItGetsItsSizeBack) {
  const std::string name = uniqueName("short") + ".data";
  auto section = SharedSection::open(name, 4096);
  ASSERT_TRUE(section);
  auto view = section->map(4096);
  ASSERT_TRUE(view);
  // Touching mapped memory past the end of its file would normally raise SIGBUS. The accesses
  // below have to report an error instead.
  ASSERT_EQ(::truncate(pathOf(name).c_str(), 0), 0);

  char bytes[16] = {};
  EXPECT_FALSE(view->read(0, bytes, sizeof bytes));
  EXPECT_EQ(last_error(), ERROR_HANDLE_EOF);
  EXPECT_FALSE(view->write(0, "x", 1));
  EXPECT_EQ(last_error(), ERROR_HANDLE_EOF);
  struct stat st;
  ASSERT_EQ(::stat(pathOf(name).c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0) << "a failed write does not grow the section again";
  auto another = section->map(4096);
  ASSERT_TRUE(another) << "a view of a section cut short fails its accesses, as the first";
  EXPECT_FALSE(another->read(0, bytes, sizeof bytes));
  EXPECT_EQ(last_error(), ERROR_HANDLE_EOF);

  // 4090 + 16 is 4106, past the view's 4096. This is a different error from end of file even
  // though the object is still empty, so the bounds of the view are judged first.
  EXPECT_FALSE(view->read(4090, bytes, sizeof bytes));
  EXPECT_EQ(last_error(), ERROR_INVALID_PARAMETER) << "outside the view";

  // A holder gives a section that somebody cut short or grew its size back: the
  // bytes that stayed are kept, what was cut off reads as zero, what was added is gone.
  for (off_t size : {off_t{0}, off_t{10}, off_t{8192}}) {
    ASSERT_EQ(::truncate(pathOf(name).c_str(), size), 0);
    EXPECT_FALSE(section->has_its_size()) << size;
    EXPECT_EQ(last_error(), ERROR_INVALID_DATA) << size;
    ASSERT_TRUE(section->restore_size()) << size;
    EXPECT_TRUE(section->has_its_size()) << size;
    ASSERT_EQ(::stat(pathOf(name).c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 4096) << size;
    ASSERT_TRUE(view->read(0, bytes, sizeof bytes)) << size;
    // A cut to 10 leaves "0123456789" followed by six zeros; a cut to 0 leaves sixteen zeros;
    // growth to 8192 leaves all sixteen characters.
    const std::string kept = std::string("0123456789abcdef").substr(0, std::min<off_t>(size, 16));
    EXPECT_EQ(std::string(bytes, sizeof bytes), kept + std::string(16 - kept.size(), '\0')) << size;
    // Prepares the bytes that the next round expects to find kept. The first round needs none, as
    // it cuts everything off.
    ASSERT_TRUE(view->write(0, "0123456789abcdef", 16)) << size;
  }
}

TEST(SharedMemory, WhatAKilledHolderLeftStartsAnewAndItsMutexIsFree) {
  const std::string name = uniqueName("killed");
  // The child reports over this pipe once it holds both objects, so the parent does not look too
  // early.
  int ready[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  pid_t child = ::fork();
  // The child never returns into the test program: it ends by _exit or by the parent's kill, and
  // SIGKILL leaves it no chance to clean up.
  if (child == 0) {
    auto section = SharedSection::open(name + ".data", 64);
    auto mutex = NamedMutex::open(name + ".mutex");
    bool ok = section && mutex && section->map(64)->write(0, "left", 4) && mutex->lock(INFINITE) == WAIT_OBJECT_0;
    char report = ok ? '1' : '0';
    if (::write(ready[1], &report, 1) != 1) ::_exit(1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char report = 0;
  // The parent has closed its own write end, so if the child dies early this read returns 0
  // instead of blocking for good.
  ASSERT_EQ(::read(ready[0], &report, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(report, '1');

  auto mutex = NamedMutex::open(name + ".mutex");
  ASSERT_TRUE(mutex);
  // Shows that the lock is really held, without which the success after the kill would prove
  // nothing.
  EXPECT_EQ(mutex->lock(50), WAIT_TIMEOUT);
  ::kill(child, SIGKILL);
  // Waiting for the child's end makes sure its descriptors are closed before the lock is tried
  // without a wait.
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  EXPECT_EQ(mutex->lock(0), WAIT_OBJECT_0) << "the kernel released the dead owner's lock";
  mutex->unlock();

  auto section = SharedSection::open(name + ".data", 64);
  ASSERT_TRUE(section);
  // Filled with ones, so that the zeros expected below must come from the read.
  char text[4] = {1, 1, 1, 1};
  ASSERT_TRUE(section->map(64)->read(0, text, 4));
  EXPECT_EQ(std::string(text, 4), std::string(4, '\0'));
  section.reset();
  mutex.reset();
  EXPECT_FALSE(fileExists(pathOf(name + ".data")));
  EXPECT_FALSE(fileExists(pathOf(name + ".mutex")));
}

// Holders come and go as fast as they can, so that newcomers keep opening objects
// that their last holder is removing. Whoever holds the mutex must find, under the
// name, the very section it writes into.
TEST(SharedMemory, ANewcomerNeverJoinsAnObjectBeingRemoved) {
  const std::string name = uniqueName("race");
  const std::string file = pathOf(name + ".data");
  std::atomic<int> failures{0}, strays{0};
  std::vector<std::thread> threads;
  for (std::uint32_t t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (std::uint32_t i = 0; i < 300; ++i) {
        auto mutex = NamedMutex::open(name + ".mutex");
        auto section = SharedSection::open(name + ".data", 64);
        auto view = section ? section->map(64) : nullptr;
        // Failures are counted and the round given up, and the main thread checks the counts after
        // the join.
        if (!mutex || !view || mutex->lock(5000) != WAIT_OBJECT_0) {
          ++failures;
          continue;
        }
        // The thread is in the upper half and the round in the lower, so no two writes carry the
        // same value: thread 2 in round 5 writes 0x0000000200000005.
        const std::uint64_t token = (std::uint64_t{t} << 32) | i;
        std::uint64_t seen = 0;
        // Opened by name while the mutex is held, so it is the object the name leads to now,
        // whereas the view writes to the object it holds. The token comes back only if the two are
        // one, and the lock keeps other threads from overwriting it in between.
        int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (!view->write(0, &token, sizeof token) || fd < 0 || ::pread(fd, &seen, sizeof seen, 0) != 8 || seen != token)
          ++strays;
        if (fd >= 0) ::close(fd);
        mutex->unlock();
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(strays, 0);
  EXPECT_FALSE(fileExists(file));
  EXPECT_FALSE(fileExists(pathOf(name + ".mutex")));
}

// Two holders of a section whose name somebody removed: each follows the name when
// asked, the first into a new object, all zero, the second into the first one's; a
// view follows its section; and once both are gone, nothing is left of either object.
TEST(SharedMemory, ASectionWhoseNameWasRemovedFollowsItWhenAsked) {
  const std::string name = uniqueName("follow") + ".data";
  auto first = SharedSection::open(name, 64);
  auto second = SharedSection::open(name, 64);
  ASSERT_TRUE(first && second);
  auto firstView = first->map(64), secondView = second->map(64);
  ASSERT_TRUE(firstView->write(0, "old", 4));
  EXPECT_EQ(first->follow_name(), Follow::same);
  ASSERT_EQ(::unlink(pathOf(name).c_str()), 0);

  // Nobody else has made an object under the name yet, so following it creates one of the full
  // size.
  EXPECT_EQ(first->follow_name(), Follow::reopened);
  EXPECT_TRUE(first->has_its_size());
  char text[4] = {1, 1, 1, 1};
  ASSERT_TRUE(firstView->read(0, text, 4));
  EXPECT_EQ(std::string(text, 4), std::string(4, '\0')) << "the new object";
  ASSERT_TRUE(secondView->read(0, text, 4));
  EXPECT_STREQ(text, "old") << "the second holds the removed one until it follows";
  ASSERT_TRUE(firstView->write(0, "new", 4));
  // The name leads to the first holder's new object by now, so the second joins that one and its
  // existing view shows "new".
  EXPECT_EQ(second->follow_name(), Follow::reopened);
  ASSERT_TRUE(secondView->read(0, text, 4));
  EXPECT_STREQ(text, "new");
  EXPECT_EQ(second->follow_name(), Follow::same);

  // The second holder has followed to the same object, so the name must outlive the first.
  first.reset();
  EXPECT_TRUE(fileExists(pathOf(name)));
  second.reset();
  EXPECT_FALSE(fileExists(pathOf(name)));
}

namespace {

// Whether /proc/locks shows a process blocked on a lock of the object at `path`.
bool someoneWaitsOn(const std::string& path) {
  struct stat st;
  // No object under the name means nobody waits on it; callers ask again until their time is up.
  if (::stat(path.c_str(), &st) != 0) return false;
  // /proc/locks writes an object as major:minor:inode. The colon and the space enclose the whole
  // number, so inode 42 does not match a line with 142.
  const std::string id = ":" + std::to_string(st.st_ino) + " ";
  // Opened anew on each call, since the list is a snapshot of the moment it is read.
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);)
    if (line.find("->") != std::string::npos && line.find(id) != std::string::npos) return true;
  return false;
}

}  // namespace

// Whoever owns a mutex owns the object its name leads to: a holder follows a removed
// name as it locks, and one that waited on the removed object while another took the
// new one waits on for that one.
TEST(NamedMutex, AnOwnerOwnsTheObjectItsNameLeadsTo) {
  const std::string name = uniqueName("owner") + ".mutex";
  auto first = NamedMutex::open(name);
  auto second = NamedMutex::open(name);
  ASSERT_TRUE(first && second);
  ASSERT_EQ(::unlink(pathOf(name).c_str()), 0);
  Follow followed = Follow::same;
  ASSERT_EQ(first->lock(0, &followed), WAIT_OBJECT_0);
  EXPECT_EQ(followed, Follow::reopened);
  EXPECT_TRUE(fileExists(pathOf(name)));
  // The second has followed the name as well and meets the lock the first holds. Had it stayed on
  // the removed object, it would have got a lock of its own.
  EXPECT_EQ(second->lock(0, &followed), WAIT_TIMEOUT) << "one lock for both";
  EXPECT_EQ(followed, Follow::reopened);
  ASSERT_TRUE(first->unlock());

  // The second waits on the object that the name led to as it began; the name is
  // removed meanwhile and a third takes the new object's lock.
  ASSERT_EQ(first->lock(INFINITE), WAIT_OBJECT_0);
  DWORD waited = WAIT_FAILED;
  std::thread waiter([&] { waited = second->lock(INFINITE, &followed); });
  // The name may go only once the kernel shows the second blocked. Removed earlier, it would be
  // followed before the wait began, and the case meant here would not arise.
  ASSERT_TRUE(waitUntil([&] { return someoneWaitsOn(pathOf(name)); }, 10s));
  ASSERT_EQ(::unlink(pathOf(name).c_str()), 0);
  auto third = NamedMutex::open(name);
  ASSERT_TRUE(third);
  ASSERT_EQ(third->lock(0), WAIT_OBJECT_0);
  // This frees the removed object's lock for the second, which must notice that the name leads
  // elsewhere and queue behind the third.
  ASSERT_TRUE(first->unlock());
  // Kept for a check after the join, so that the third still unlocks and the waiter can end even
  // if the wait was not seen.
  const bool waitsAgain = waitUntil([&] { return someoneWaitsOn(pathOf(name)); }, 10s);
  ASSERT_TRUE(third->unlock());
  waiter.join();
  EXPECT_TRUE(waitsAgain) << "the second went on to wait for the third";
  EXPECT_EQ(waited, WAIT_OBJECT_0);
  EXPECT_EQ(followed, Follow::reopened);
  // The third still holds the object it made under the name, so a timeout here means the second
  // has locked that very object.
  EXPECT_EQ(third->lock(0), WAIT_TIMEOUT) << "the second owns the object of the name";
  EXPECT_TRUE(second->unlock());

  first.reset();
  second.reset();
  third.reset();
  EXPECT_FALSE(fileExists(pathOf(name)));
}

TEST(NamedMutex, AWaitEndsAtItsTimeout) {
  const std::string name = uniqueName("wait") + ".mutex";
  auto owner = NamedMutex::open(name);
  auto other = NamedMutex::open(name);
  ASSERT_TRUE(owner && other);
  ASSERT_EQ(owner->lock(INFINITE), WAIT_OBJECT_0);

  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(other->lock(200), WAIT_TIMEOUT) << "held by another holder";
  auto waited = std::chrono::steady_clock::now() - start;
  // The wait must not end early; the upper bound is wide to allow for a busy machine.
  EXPECT_GE(waited, 200ms);
  EXPECT_LT(waited, 2s);
  DWORD sameHandle = WAIT_FAILED;
  // Sharing a handle does not share ownership: a second thread waits its full 100 ms. The thread
  // is joined at once, so the result is set before it is read.
  std::thread([&] { sameHandle = owner->lock(100); }).join();
  EXPECT_EQ(sameHandle, WAIT_TIMEOUT) << "held by another thread of the same handle";

  ASSERT_TRUE(owner->unlock());
  EXPECT_EQ(other->lock(0), WAIT_OBJECT_0);
  EXPECT_TRUE(other->unlock());
}

TEST(SharedMemory, AtTheEndOfTheProcessObjectsGoAsIfTheirHandlesClosed) {
  const std::string name = uniqueName("exit") + ".data";
  auto section = SharedSection::open(name, 64);
  ASSERT_TRUE(section);
  auto view = section->map(64);
  // Removes the name while section and view still exist, as at the end of a process whose threads
  // are still running.
  release_shared_objects();
  EXPECT_FALSE(fileExists(pathOf(name)));
  EXPECT_TRUE(view->write(0, "late", 4)) << "threads still at work keep their object";
  // In contrast to a name that somebody else removed, this one is not made anew, or the object
  // would be left behind after the process.
  EXPECT_EQ(section->follow_name(), Follow::same) << "what was let go of follows no name";
  EXPECT_FALSE(fileExists(pathOf(name)));

  // A newcomer's object of the same name is not the released one's to remove.
  auto newcomer = SharedSection::open(name, 64);
  ASSERT_TRUE(newcomer);
  // The released section is closed while the newcomer's object stands under its old name, and must
  // not take that one away.
  section.reset();
  EXPECT_TRUE(fileExists(pathOf(name)));
  char text[4] = {1, 1, 1, 1};
  ASSERT_TRUE(newcomer->map(64)->read(0, text, 4));
  // The "late" written through the released view went to the old object and does not show here.
  EXPECT_EQ(std::string(text, 4), std::string(4, '\0'));
}
