// The guest/host contract (<vyros/abi.h>) as the stand-in keeps it: every
// call it serves is a row of the call table, under that row's name, and the
// host numbers what the file service hands on unchanged as the guest does.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>

#include <vyros/abi.h>

#include "harness/guest.h"
#include "services/devices.h"

namespace {

// The file service returns a failed host call's errno negated, and takes
// the guest's seek origin for the host's: right only where both sides
// number them alike.
#define SAME_ON_HOST(name) static_assert((name) == VYROS_##name, #name " differs on this host")
SAME_ON_HOST(ENOENT);
SAME_ON_HOST(EIO);
SAME_ON_HOST(EBADF);
SAME_ON_HOST(EAGAIN);
SAME_ON_HOST(ENOMEM);
SAME_ON_HOST(EACCES);
SAME_ON_HOST(EFAULT);
SAME_ON_HOST(EBUSY);
SAME_ON_HOST(EEXIST);
SAME_ON_HOST(ENODEV);
SAME_ON_HOST(ENOTDIR);
SAME_ON_HOST(EINVAL);
SAME_ON_HOST(EMFILE);
SAME_ON_HOST(ESPIPE);
SAME_ON_HOST(ERANGE);
SAME_ON_HOST(ENAMETOOLONG);
SAME_ON_HOST(ENOSYS);
SAME_ON_HOST(ELOOP);
SAME_ON_HOST(EOVERFLOW);
SAME_ON_HOST(SEEK_SET);
SAME_ON_HOST(SEEK_CUR);
SAME_ON_HOST(SEEK_END);
#undef SAME_ON_HOST

TEST(Abi, EveryServedCallIsATableRowUnderItsName) {
  vyros::test::Guest g("runtime_test_image");
  vyros::add_device_services(g.kernel(), {});
  int served = 0;
  for (uint32_t nr = 0; nr <= 0xFFFF; ++nr) {
    const vyros::SyscallEntry* e = g.kernel().handler(nr);
    if (!e) continue;
    ++served;
    SCOPED_TRACE("call " + std::to_string(nr) + " served as " + e->name);
    EXPECT_EQ(e->nr, nr);
    const char* row = vyros::abi::call_name(nr);
    ASSERT_NE(row, nullptr) << "no row has this number";
    EXPECT_STREQ(e->name, row);
  }
  ASSERT_GT(served, 0) << "the kernel serves nothing: the loop checked nothing";
}

}  // namespace
