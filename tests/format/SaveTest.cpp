/*
 * Saves small kits into a temporary folder and then judges each save by what the file system
 * holds: the kit's content, inode, mode, owner and the names left in the folder. The fixture
 * supplies one model with its payloads and a renamed variant, and reopening a kit tells by its
 * instrument name which of the two is on disk. An empty name means the first model is still there,
 * "Replaced" means the second arrived. Failing syncs are simulated through process-wide hooks,
 * which are put back after each fixture test.
 */
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>

#include "KitFixtures.h"
#include "KitImage.h"
#include "TestSigner.h"
#include "format/Reader.h"
#include "format/Save.h"
#include "runtime/FileOps.h"
#include "support/TestEnv.h"

using namespace kv6::fmt;
using namespace kv6::fmt::testing;

namespace {

// Dot files are listed too, so a leftover temporary file shows up. The names are sorted because
// readdir promises no order. A folder that cannot be opened gives the same empty list as an empty
// one.
std::vector<std::string> listFolder(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Uses lstat, so a symbolic link is described itself and not its target. If the call fails the
// struct stays zeroed, and the type checks made on it are false.
struct stat statOf(const std::string& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st;
}

// Answers every sync with the given errno (0: success).
int gSyncErrno = 0;
// Nothing is flushed: the descriptor is ignored and the result depends on gSyncErrno alone, which
// hookSync sets.
int fakeSync(int) {
    if (gSyncErrno == 0) return 0;
    errno = gSyncErrno;
    return -1;
}
// Stands in for the sleep hook so that a wait during a save costs no test time.
void noSleep(unsigned) {}

class SavingKits : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so this initializer runs again every
    // time.
    std::string dir = kv6::test::makeTempDir("save");
    Zem6Model model;
    std::vector<PayloadBlob> blobs;

    void SetUp() override {
        // The first sample's audio is blobs[0], an AUDI payload. The second is split: its AUDI
        // payload has uid 4, and its AUDT payload is blobs[2]. Later tests rely on this order and
        // on that uid.
        addSample(model, blobs, 64);
        addSample(model, blobs, 20, 12);
    }
    // The hooks outlive the fixture object, so without this a later test would save with the fake
    // sync.
    void TearDown() override { kv6::core::testhooks::setSyncOps(kv6::core::testhooks::systemSyncOps()); }

    // A second model, distinguishable from the first.
    Zem6Model otherModel() const {
        // Only the name differs; the samples stay the same, so the fixture's blobs fit both
        // models.
        Zem6Model m = model;
        m.mtad.instrument_name = "Replaced";
        return m;
    }
    // Uses EXPECT because ASSERT needs a function returning void. A failed save is therefore
    // reported here, but the calling test goes on with the returned path.
    std::string saved(const std::string& name, const Zem6Model& m) {
        const std::string path = dir + "/" + name;
        auto r = writeZem6(path, m, blobs);
        EXPECT_TRUE(r.ok()) << r.message();
        return path;
    }
    // Keeps two cases apart: nullopt when the kit cannot be opened, and an empty string when it
    // opens but has no instrument name. Comparing with "" thus also proves that the kit is
    // readable.
    std::optional<std::string> instrumentAt(const std::string& path) {
        auto f = Zem6File::open(path);
        if (!f) return std::nullopt;
        return f->model.mtad.instrument_name.value_or("");
    }
    // Starts from the system operations and swaps just two of them, so the others stay real. It
    // may be called repeatedly in a test to change the error.
    void hookSync(int error) {
        gSyncErrno = error;
        auto ops = kv6::core::testhooks::systemSyncOps();
        ops.syncDescriptor = fakeSync;
        ops.sleepMs = noSleep;
        kv6::core::testhooks::setSyncOps(ops);
    }
};

TEST(SaveNames, TemporaryNamesCountUpPerProcess) {
    const std::string a = detail::makeTempName("/k/");
    const std::string b = detail::makeTempName("");
    const std::string pid = std::to_string(::getpid());
    // rfind limited to position 0 is a starts-with test. Below, stoul stops at the dot, so a name
    // ending in "-5.tmp" gives 5 and the next name must contain 6.
    ASSERT_EQ(a.rfind("/k/.kv6w-" + pid + "-", 0), 0u);
    const auto n = std::stoul(a.substr(a.rfind('-') + 1));
    EXPECT_EQ(b, ".kv6w-" + pid + "-" + std::to_string(n + 1) + ".tmp");
    EXPECT_EQ(a.substr(a.size() - 4), ".tmp");
}

TEST_F(SavingKits, NewKitAppearsWholeWithNoTemporaryLeft) {
    const std::string path = saved("new.zem", model);
    EXPECT_EQ(instrumentAt(path), "");
    EXPECT_EQ(listFolder(dir), std::vector<std::string>{"new.zem"});
    // The umask can only be read by setting it, so the lambda sets 0 and at once restores the old
    // value. With a umask of 022 the expected mode is 0644.
    EXPECT_EQ(statOf(path).st_mode & 0777, 0666u & ~[] { mode_t m = ::umask(0); ::umask(m); return m; }());
}

TEST_F(SavingKits, ReplacingKeepsPermissionsAndAttributes) {
    const std::string path = saved("kit.zem", model);
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    // Some file systems refuse user attributes; the attribute check below is then skipped and the
    // rest still runs.
    const bool xattrs = ::setxattr(path.c_str(), "user.kv6.test", "v", 1, 0) == 0;
    const ino_t before = statOf(path).st_ino;
    saved("kit.zem", otherModel());
    EXPECT_EQ(instrumentAt(path), "Replaced");
    EXPECT_EQ(statOf(path).st_mode & 07777, 0640u);
    EXPECT_NE(statOf(path).st_ino, before);  // a new file took the old one's place
    if (xattrs) {
        char value[4] = {};
        // getxattr returns the length of the value, here the one byte stored above.
        EXPECT_EQ(::getxattr(path.c_str(), "user.kv6.test", value, sizeof value), 1);
        EXPECT_EQ(value[0], 'v');
    }
    EXPECT_EQ(listFolder(dir), std::vector<std::string>{"kit.zem"});
}

TEST_F(SavingKits, SymbolicLinksAreFollowedAndKept) {
    const std::string real = saved("real.zem", model);
    // The link target is relative, so it has to be resolved against the link's own folder and not
    // the current one.
    ASSERT_EQ(::symlink("real.zem", (dir + "/link.zem").c_str()), 0);
    ASSERT_TRUE(writeZem6(dir + "/link.zem", otherModel(), blobs).ok());
    EXPECT_TRUE(S_ISLNK(statOf(dir + "/link.zem").st_mode));
    EXPECT_EQ(instrumentAt(real), "Replaced");

    // After 32 steps the path reached is saved as it is, link or not.
    std::string previous = "real.zem";
    // Built from the far end: l33 points to real.zem, l32 to l33, and so on down to l0. Starting
    // at l0, 32 steps lead to l32, which the save turns into a regular file. l31 stays a link, and
    // real.zem keeps the name from the earlier save.
    for (int i = 33; i >= 0; --i) {
        const std::string name = "l" + std::to_string(i);
        ASSERT_EQ(::symlink(previous.c_str(), (dir + "/" + name).c_str()), 0);
        previous = name;
    }
    ASSERT_TRUE(writeZem6(dir + "/l0", model, blobs).ok());
    EXPECT_TRUE(S_ISREG(statOf(dir + "/l32").st_mode));
    EXPECT_TRUE(S_ISLNK(statOf(dir + "/l31").st_mode));
    EXPECT_EQ(instrumentAt(real), "Replaced");
}

// A rename would part the two names: one would get the new kit while the other kept the old inode
// and content. Writing into the existing inode updates both.
TEST_F(SavingKits, HardLinkedKitIsUpdatedInPlace) {
    // Both ways: growing the kit, and shrinking it, where any old byte left past the
    // new end would be read as part of the kit.
    Zem6Model small = model;
    small.mtad.instrument_name = "Small";
    Zem6Model large = model;
    large.mtad.instrument_name = "Large";
    std::vector<PayloadBlob> largeBlobs = blobs;
    // The extra payload goes into a separate list, because a payload that no sample references is
    // refused and the small model could not be saved with it.
    addSample(large, largeBlobs, 4000);
    // Holds references only, so the models and blob lists above must outlive the cases.
    struct Kit {
        const Zem6Model& model;
        const std::vector<PayloadBlob>& blobs;
    };
    const Kit smallKit{small, blobs}, largeKit{large, largeBlobs};
    const struct {
        const char* name;
        Kit before, after;
    } cases[] = {{"growing", smallKit, largeKit}, {"shrinking", largeKit, smallKit}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string sub = dir + "/" + c.name, path = sub + "/a.zem", fresh = dir + "/" + c.name + ".zem";
        ASSERT_EQ(::mkdir(sub.c_str(), 0755), 0);
        ASSERT_TRUE(writeZem6(path, c.before.model, c.before.blobs).ok());
        ASSERT_EQ(::link(path.c_str(), (sub + "/b.zem").c_str()), 0);
        const ino_t inode = statOf(path).st_ino;
        auto r = writeZem6(path, c.after.model, c.after.blobs);
        ASSERT_TRUE(r.ok()) << r.message();
        // A new file saved from the same model gives the exact size to expect. A shrunken kit with
        // old bytes left at its end would be larger.
        ASSERT_TRUE(writeZem6(fresh, c.after.model, c.after.blobs).ok());
        EXPECT_EQ(statOf(path).st_ino, inode);
        EXPECT_EQ(statOf(path).st_size, statOf(fresh).st_size);
        for (const std::string name : {"a.zem", "b.zem"}) {
            auto f = Zem6File::open(sub + "/" + name);
            ASSERT_TRUE(f.ok()) << name << ": " << f.message();
            EXPECT_EQ(f->model.mtad.instrument_name, c.after.model.mtad.instrument_name) << name;
            EXPECT_EQ(f->model.samples.size(), c.after.model.samples.size()) << name;
        }
        EXPECT_EQ(listFolder(sub), (std::vector<std::string>{"a.zem", "b.zem"}));
    }
}

TEST_F(SavingKits, KitOwnedByAnotherUserKeepsItsOwner) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the kit another owner";
    const std::string path = saved("owned.zem", model);
    // The test runs as root here, so a replacement file that was not handed back to its owner
    // would belong to uid 0.
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    saved("owned.zem", otherModel());
    EXPECT_EQ(statOf(path).st_uid, 65534u);
    EXPECT_EQ(instrumentAt(path), "Replaced");
}

TEST_F(SavingKits, ReadOnlyKitIsRefused) {
    // Root passes permission checks, so the read-only mode would have no effect.
    KV6_SKIP_IF_ROOT();
    const std::string path = saved("ro.zem", model);
    // The folder stays writable, and a rename needs no write permission on the file it replaces.
    // The refusal must therefore come from looking at the kit's own mode.
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    auto r = writeZem6(path, otherModel(), blobs);
    EXPECT_EQ(r.code(), ErrorCode::WriteIo);
    EXPECT_EQ(r.message(), "'" + path + "' is read-only");
    EXPECT_EQ(instrumentAt(path), "");
}

TEST_F(SavingKits, FolderThatRefusesNewFilesGetsAnInPlaceCopy) {
    KV6_SKIP_IF_ROOT();
    const std::string sub = dir + "/locked";
    ASSERT_EQ(::mkdir(sub.c_str(), 0755), 0);
    const std::string path = sub + "/kit.zem";
    ASSERT_TRUE(writeZem6(path, model, blobs).ok());
    // Without write permission on the folder no temporary file can be created, yet the kit itself
    // can still be opened for writing. The mode is restored before the first assertion, so a
    // failed one does not leave the folder locked.
    ASSERT_EQ(::chmod(sub.c_str(), 0555), 0);
    auto r = writeZem6(path, otherModel(), blobs);
    ::chmod(sub.c_str(), 0755);
    ASSERT_TRUE(r.ok()) << r.message();
    EXPECT_EQ(instrumentAt(path), "Replaced");
}

TEST_F(SavingKits, DirectoryInTheWayIsLeftAlone) {
    const std::string path = dir + "/folder.zem";
    ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
    auto r = writeZem6(path, model, blobs);
    EXPECT_EQ(r.code(), ErrorCode::WriteIo);
    // The message names the requested path, and the listing below shows that the temporary file is
    // gone as well.
    EXPECT_EQ(r.message(), "cannot replace '" + path + "'");
    EXPECT_TRUE(S_ISDIR(statOf(path).st_mode));
    EXPECT_EQ(listFolder(dir), std::vector<std::string>{"folder.zem"});
}

TEST_F(SavingKits, MissingFolderCreatesNothing) {
    const std::string path = dir + "/nowhere/kit.zem";
    auto r = writeZem6(path, model, blobs);
    EXPECT_EQ(r.code(), ErrorCode::WriteIo);
    // The caller's path is reported, not the name of a temporary file.
    EXPECT_EQ(r.message(), "cannot open '" + path + "' for writing");
    EXPECT_TRUE(listFolder(dir).empty());
}

TEST_F(SavingKits, PathWithoutFolderUsesTheCurrentFolder) {
    ASSERT_EQ(::chdir(dir.c_str()), 0);
    // The first save creates the kit and the second replaces it, so both routes run with an empty
    // folder prefix.
    ASSERT_TRUE(writeZem6("here.zem", model, blobs).ok());
    ASSERT_TRUE(writeZem6("here.zem", otherModel(), blobs).ok());
    EXPECT_EQ(instrumentAt(dir + "/here.zem"), "Replaced");
    EXPECT_EQ(listFolder(dir), std::vector<std::string>{"here.zem"});
}

TEST_F(SavingKits, InvalidModelLeavesTheOldKit) {
    const std::string path = saved("kit.zem", model);
    Zem6Model broken = model;
    broken.samples.pop_back();  // its payloads are now referenced by no sample
    auto r = writeZem6(path, broken, blobs);
    // Dropping the last sample leaves two payloads without an owner; the AUDI one is reported.
    EXPECT_EQ(r.message(), "staged payload ('AUDI', uid 4) is referenced by no sample");
    EXPECT_EQ(instrumentAt(path), "");
    EXPECT_EQ(listFolder(dir), std::vector<std::string>{"kit.zem"});
}

TEST_F(SavingKits, UnsyncedFileNeverReplacesTheKit) {
    const std::string path = saved("kit.zem", model);
    // Both errors must end the save before the rename and remove the temporary file. The kit is
    // still the old one after the first round, so the second starts from the same state.
    for (int error : {EBUSY, EIO}) {
        hookSync(error);
        auto r = writeZem6(path, otherModel(), blobs);
        EXPECT_EQ(r.code(), ErrorCode::WriteIo);
        EXPECT_EQ(r.message(), "cannot write '" + path + "'");
        EXPECT_EQ(instrumentAt(path), "");
        EXPECT_EQ(listFolder(dir), std::vector<std::string>{"kit.zem"});
    }
    // A file system that cannot sync at all still saves.
    hookSync(ENOTSUP);
    EXPECT_TRUE(writeZem6(path, otherModel(), blobs).ok());
    EXPECT_EQ(instrumentAt(path), "Replaced");
}

TEST_F(SavingKits, CrashBeforeTheRenameLeavesTheOldKit) {
    const std::string path = saved("kit.zem", model);
    // A stale temporary file of an earlier crash does not block the next save.
    const std::string stale = detail::makeTempName(dir + "/");
    const std::string next = detail::makeTempName(dir + "/");
    writeBytesFile(next, Bytes(10, 1));
    // The child has its own copy of the process memory, so the hook it installs does not affect
    // the parent.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The process dies at the moment the finished temporary file is synced.
        auto ops = kv6::core::testhooks::systemSyncOps();
        // _exit skips destructors and exit handlers, so nothing gets cleaned up, as in a real
        // crash. Status 7 proves that the sync was reached; a save that returned without syncing
        // would end the child with 0.
        ops.syncDescriptor = [](int) -> int { ::_exit(7); };
        kv6::core::testhooks::setSyncOps(ops);
        static_cast<void>(writeZem6(path, otherModel(), blobs));
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
    EXPECT_EQ(instrumentAt(path), "");
    EXPECT_TRUE(Zem6File::open(path).ok());
    static_cast<void>(stale);
    ASSERT_TRUE(writeZem6(path, otherModel(), blobs).ok());
    EXPECT_EQ(instrumentAt(path), "Replaced");
}

TEST_F(SavingKits, RewriteCopiesAudioFromTheKitItself) {
    const std::string path = saved("kit.zem", model);
    // Source and target are the same path, so the old audio must remain readable until the new kit
    // is complete.
    ASSERT_TRUE(rewriteZem6(path, path, otherModel()).ok());
    auto f = Zem6File::open(path);
    ASSERT_TRUE(f.ok()) << f.message();
    EXPECT_EQ(f->model.mtad.instrument_name, "Replaced");
    for (const auto& blob : blobs) EXPECT_EQ(*f->readChunk(*f->findChunk(blob.type, blob.uid)), blob.bytes);
    EXPECT_EQ(listFolder(dir), std::vector<std::string>{"kit.zem"});
}

TEST_F(SavingKits, RewriteOfASignedKitIsUnsignedAndKeepsTheLegacyMark) {
    const TestKey root = seededKey(1), publisher = seededKey(2);
    Zem6Model m = model;
    // The certificate, issued by the root key for the publisher, is put into the model before
    // writing, so it is already part of the kit when the publisher signs it.
    putKeptKey(m.mtad.kept_keys, {kCertificateKey, encodeCert(makeCert(root, publisher, "com.acme", "Acme"))});
    const Bytes signedKit = signKit(writeZem6ToBytes(m, blobs, {true}).value(), publisher, "com.acme");
    const std::string source = dir + "/signed.zem";
    writeBytesFile(source, signedKit);
    Zem6ReaderPolicy policy;
    policy.root_public_key = root.pk;
    // Proves that the signed source is accepted under this root key before it is rewritten.
    ASSERT_TRUE(Zem6File::open(source, policy).ok());

    const std::string target = dir + "/copy.zem";
    // The model passed in still holds the certificate, so the loss of the signed state is due to
    // the rewrite and not to a changed model.
    ASSERT_TRUE(rewriteZem6(source, target, m, policy).ok());
    auto f = Zem6File::open(target);
    ASSERT_TRUE(f.ok()) << f.message();
    EXPECT_EQ(f->publisher.publisherClass, 3u);
    EXPECT_EQ(f->superblock.flags & kSuperblockSigned, 0u);
    // The mark survives as a superblock flag alone; the model read back has no lgcy part.
    EXPECT_EQ(f->superblock.flags & kSuperblockLegacyMark, kSuperblockLegacyMark);
    EXPECT_FALSE(f->model.lgcy.has_value());
}

TEST_F(SavingKits, RewriteGivesCopiedAudioTheWritersOwnFraming) {
    // The same kit with its audio chunks marked critical plus a reserved flag bit, which a
    // reader accepts: the copies are framed afresh (flags 1, their own CRC and hash).
    const Bytes plain = writeZem6ToBytes(model, blobs).value();
    const std::string plainPath = dir + "/plain.zem";
    writeBytesFile(plainPath, plain);
    auto f = Zem6File::open(plainPath);
    ASSERT_TRUE(f.ok());
    std::vector<ImageChunk> chunks;
    // A directory offset points at the chunk's header and the length counts just the payload, so
    // the payload starts kChunkHeaderBytes further on. Audio chunks get flags 3, which is 1 plus
    // the extra bit 2; the others keep theirs.
    for (const DirEntry& e : f->directory) {
        const bool audio = e.type == chunk::AUDI || e.type == chunk::AUDT;
        chunks.push_back({e.type, audio ? 3u : e.flags, e.uid,
                          Bytes(plain.begin() + std::ptrdiff_t(e.offset + kChunkHeaderBytes),
                                plain.begin() + std::ptrdiff_t(e.offset + kChunkHeaderBytes + e.length))});
    }
    const std::string source = dir + "/reserved.zem";
    writeBytesFile(source, finishKit(layOut(chunks)));
    auto opened = Zem6File::open(source);
    ASSERT_TRUE(opened.ok()) << opened.message();
    // Confirms that the odd flags really are in the source; otherwise the comparison below would
    // prove nothing.
    ASSERT_EQ(opened->findChunk(chunk::AUDT, blobs[2].uid)->flags, 3u);

    const std::string target = dir + "/copy.zem";
    ASSERT_TRUE(rewriteZem6(source, target, model).ok());
    // Equality with the plain kit, byte for byte, covers flags, checksums and layout at once. It
    // also relies on the writer giving the same bytes for the same input.
    EXPECT_EQ(readBytesFile(target), plain);
}

TEST_F(SavingKits, WritingAtAPathUsesThatFileAlone) {
    // The payloads are passed in two parts, the staged list and a fetch function that supplies
    // their bytes.
    const auto write = [&](const std::string& path, const Zem6Model& m) {
        return writeZem6ToPath(path, m, stagedOf(blobs), fetchFrom(blobs));
    };
    // A new file, then the same name again over a longer file: truncated, nothing beside it.
    const std::string path = dir + "/own.kv6tmp";
    ASSERT_TRUE(write(path, model).ok());
    EXPECT_EQ(readBytesFile(path), writeZem6ToBytes(model, blobs).value());
    // Filler of 65536 bytes: any of it left behind the new kit would make the comparison below
    // fail.
    writeBytesFile(path, Bytes(1 << 16, 0xAB));
    ASSERT_TRUE(write(path, otherModel()).ok());
    EXPECT_EQ(readBytesFile(path), writeZem6ToBytes(otherModel(), blobs).value());
    EXPECT_EQ(listFolder(dir), std::vector<std::string>{"own.kv6tmp"});

    // A write the writer refuses removes the file; a folder that is not there is named.
    Zem6Model fewer = model;
    fewer.samples.pop_back();
    // Unlike a normal save, which keeps the old kit on failure, this one writes straight to the
    // given path, so a refusal costs the file that was there.
    auto r = write(path, fewer);
    EXPECT_EQ(r.message(), "staged payload ('AUDI', uid 4) is referenced by no sample");
    EXPECT_EQ(listFolder(dir), std::vector<std::string>{});
    const std::string nowhere = dir + "/missing/own.kv6tmp";
    r = write(nowhere, model);
    EXPECT_EQ(r.code(), ErrorCode::WriteIo);
    EXPECT_EQ(r.message(), "cannot open '" + nowhere + "' for writing");
}

TEST_F(SavingKits, RewriteRefusalsLeaveTheTarget) {
    const std::string path = saved("kit.zem", model);
    Zem6Model fewer = model;
    fewer.samples.pop_back();
    auto r = rewriteZem6(path, path, fewer);
    EXPECT_EQ(r.message(), "staged payload ('AUDI', uid 4) is referenced by no sample");

    // A damaged audio chunk is found before the new kit is begun.
    Bytes bytes = readBytesFile(path);
    const auto f = Zem6File::open(path);
    ASSERT_TRUE(f.ok());
    // The offset is looked up in the intact kit, whose bytes were read above, so it is valid for
    // the copy being damaged.
    const DirEntry audi = *f->findChunk(chunk::AUDI, blobs[0].uid);
    // Flips a single bit inside the first AUDI chunk, which is enough to make its stored CRC
    // wrong.
    bytes[audi.offset + 24 + 80] ^= 1;
    const std::string damaged = dir + "/damaged.zem";
    writeBytesFile(damaged, bytes);
    // The source is damaged but the target is intact, so the target must keep its old content and
    // no temporary file may remain.
    r = rewriteZem6(damaged, path, otherModel());
    EXPECT_EQ(r.code(), ErrorCode::ChunkCrcMismatch);
    EXPECT_EQ(instrumentAt(path), "");
    EXPECT_EQ(listFolder(dir), (std::vector<std::string>{"damaged.zem", "kit.zem"}));
}

}  // namespace
