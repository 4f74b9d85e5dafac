# Build settings: values compiled into the program that a deployment may change
# without touching the code. Each is a cache variable, so `-D<NAME>=...` overrides it.
# The generated header is build_settings.hpp (namespace corvanta::build).

set(CORVANTA_PRODUCT_NAME "Corvanta" CACHE STRING "Product word: log file, keychain service, window title")
set(CORVANTA_APP_VERSION "${PROJECT_VERSION}" CACHE STRING "Application version")
set(CORVANTA_APP_IDENTIFIER "ai.corvanta.desktop" CACHE STRING "Application identifier (folders, D-Bus name)")

# Add further settings above this line, then their line in src/base/build_settings.hpp.in.

configure_file(${PROJECT_SOURCE_DIR}/src/base/build_settings.hpp.in
               ${PROJECT_BINARY_DIR}/generated/build_settings.hpp @ONLY)
