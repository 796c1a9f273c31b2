# The buffer codec compresses with zlib and bzip2.
find_package(ZLIB REQUIRED)
find_package(BZip2 REQUIRED)
target_link_libraries(orvane_runtime PUBLIC ZLIB::ZLIB BZip2::BZip2)
