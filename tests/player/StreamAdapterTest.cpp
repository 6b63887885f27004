// The file adapter and the registry on their own: the 10 MiB rule, reads, seeks and sizes.
#include "PlayerTestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

// Files go into the clips' temporary folder, so they are removed with it at the end of the run.
QString writeFile(const QString &name, const QByteArray &bytes)
{
    const QString path = Clips::instance().dir() + QLatin1Char('/') + name;
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
}

// Parameterised by file size, so the same checks run on each side of the memory limit.
class FileStreamAdapterTest : public ::testing::TestWithParam<qint64>
{
};

// The same reads and seeks answer the same from memory and from the file stream.
TEST_P(FileStreamAdapterTest, ReadsAndSeeks)
{
    const qint64 size = GetParam();
    QByteArray bytes(size, '\0');
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char(i * 7 + i / 251);
    FileStreamAdapter adapter;
    adapter.setFileName(writeFile(QStringLiteral("bytes_%1").arg(size), bytes));
    ASSERT_TRUE(adapter.open(kPrivateData));
    // Files smaller than `kMemoryLimit` are expected to be served from memory, and those at or
    // above it from the file.
    EXPECT_EQ(adapter.lastSource(), size < FileStreamAdapter::kMemoryLimit
                                        ? FileStreamAdapter::Source::Memory
                                        : FileStreamAdapter::Source::File);
    EXPECT_EQ(adapter.size(), size);
    char buf[100];
    ASSERT_EQ(adapter.read(buf, 100), 100);
    EXPECT_EQ(QByteArray(buf, 100), bytes.left(100));
    // A seek returns the new absolute position, so the following read can only return the 50 bytes
    // left.
    EXPECT_EQ(adapter.seek(-50, StreamAdapter::Origin::End), size - 50);
    EXPECT_EQ(adapter.read(buf, 100), 50);
    EXPECT_EQ(QByteArray(buf, 50), bytes.right(50));
    EXPECT_EQ(adapter.read(buf, 100), 0); // the end
    EXPECT_EQ(adapter.seek(1000, StreamAdapter::Origin::Begin), 1000);
    EXPECT_EQ(adapter.seek(24, StreamAdapter::Origin::Current), 1024);
    ASSERT_EQ(adapter.read(buf, 10), 10);
    EXPECT_EQ(QByteArray(buf, 10), bytes.mid(1024, 10));
    // A seek to a negative absolute position fails with -1.
    EXPECT_EQ(adapter.seek(-1, StreamAdapter::Origin::Begin), -1);
    EXPECT_EQ(adapter.write(buf, 10), -1); // never written
    adapter.close();
    EXPECT_EQ(adapter.read(buf, 10), -1); // no stream any more
    EXPECT_EQ(adapter.seek(0, StreamAdapter::Origin::Begin), -1);
    // After `close`, reads and seeks fail, but `lastSource` still reports where the last open read
    // from.
    EXPECT_EQ(adapter.lastSource(), size < FileStreamAdapter::kMemoryLimit
                                        ? FileStreamAdapter::Source::Memory
                                        : FileStreamAdapter::Source::File);
}

// The three sizes around `kMemoryLimit` pin the boundary: one below it goes to memory, and the
// limit itself and one above go to the file.
INSTANTIATE_TEST_SUITE_P(Sizes, FileStreamAdapterTest,
                         ::testing::Values(qint64(5000), FileStreamAdapter::kMemoryLimit - 1,
                                           FileStreamAdapter::kMemoryLimit,
                                           FileStreamAdapter::kMemoryLimit + 1));

// An empty file, a missing path and a folder all fail the same way.
TEST(FileStreamAdapter, MissingEmptyOrFolderFailsWithFileError)
{
    const QString empty = writeFile(QStringLiteral("empty"), {});
    const QString missing = Clips::instance().dir() + QStringLiteral("/nothing-here.mp4");
    for (const QString &path : {empty, missing, Clips::instance().dir()}) {
        FileStreamAdapter adapter;
        adapter.setFileName(path);
        EXPECT_FALSE(adapter.open(kPrivateData)) << path.toStdString();
        // The message is "file error" followed directly by the path, with no separator.
        EXPECT_EQ(adapter.errorString(), QStringLiteral("file error") + path);
        char c;
        EXPECT_EQ(adapter.read(&c, 1), -1);
        // No open succeeded, so no source was ever chosen.
        EXPECT_EQ(adapter.lastSource(), FileStreamAdapter::Source::None);
    }
}

// Ids are positive and distinct, and removing one entry leaves the other findable.
TEST(StreamRegistry, AddFindRemoveAndAddress)
{
    auto adapter = std::make_shared<FileStreamAdapter>();
    const int id = StreamRegistry::add(adapter);
    EXPECT_GT(id, 0);
    EXPECT_EQ(StreamRegistry::find(id), adapter);
    EXPECT_EQ(StreamRegistry::address(id, kPrivateData),
              QStringLiteral("memory:%1:").arg(id) + kPrivateData);
    const int other = StreamRegistry::add(std::make_shared<FileStreamAdapter>());
    EXPECT_NE(other, id);
    StreamRegistry::remove(id);
    EXPECT_EQ(StreamRegistry::find(id), nullptr);
    EXPECT_NE(StreamRegistry::find(other), nullptr);
    StreamRegistry::remove(other);
}

} // namespace
