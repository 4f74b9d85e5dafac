# Build settings: values compiled into the program that a deployment may change
# without touching the code. Each is a cache variable, so `-D<NAME>=...` overrides it.
# The generated header is build_settings.hpp (namespace corvanta::build).

set(CORVANTA_PRODUCT_NAME "Corvanta" CACHE STRING "Product word: log file, keychain service, window title")
set(CORVANTA_APP_VERSION "${PROJECT_VERSION}" CACHE STRING "Application version")
set(CORVANTA_APP_IDENTIFIER "ai.corvanta.desktop" CACHE STRING "Application identifier (folders, D-Bus name)")

# Defaults that the orchestrator settings file's migrations write (telemetry and patient API).
set(CORVANTA_DD_CLIENT_TOKEN_ORIGINAL "qzx7d41e08b2c95f3a6d07e1b48c2a96f35" CACHE STRING
    "Telemetry client token the settings migrations set first")
set(CORVANTA_DD_CLIENT_TOKEN_ROTATED "qzxe5b81c0d47a29f63e8d15b0c74a2f981" CACHE STRING
    "Telemetry client token the settings migrations rotate to")
set(CORVANTA_DD_SITE "datadoghq.eu" CACHE STRING "Telemetry site domain the orchestrator reports to (no scheme)")
set(CORVANTA_PATIENT_API_ALLOWED_ORIGINS "https://trials.corvanta.ai,https://trials-app.corvanta.ai" CACHE STRING
    "Web origins the orchestrator's patient API accepts (comma-separated)")
set(CORVANTA_PATIENT_API_JWT_ISSUER "login.corvanta.ai" CACHE STRING "Identity provider host (no scheme)")
set(CORVANTA_PATIENT_API_JWT_AUDIENCE "https://hub.corvanta.ai/api" CACHE STRING "Address of the hub's API")
set(CORVANTA_PATIENT_API_JWKS_URI "https://login.corvanta.ai/.well-known/jwks.json" CACHE STRING
    "Identity provider's key-set address")
set(CORVANTA_HUB_WEB_ADDRESS "https://hub.corvanta.ai" CACHE STRING "The platform hub's web address (https); its health address is <address>/api/health")
# The desktop shell and its configuration (app-config/corvanta.json).
set(CORVANTA_ASSET_SCHEME "corvanta" CACHE STRING "URL scheme under which the window's own pages are served (host localhost)")
set(CORVANTA_DEEP_LINK_SCHEME "corvanta-app" CACHE STRING "Deep-link URL scheme the application handles")
set(CORVANTA_DOWNLOAD_HOST "downloads.corvanta.ai" CACHE STRING "Host of the download server (no scheme)")
set(CORVANTA_UPDATER_ENDPOINT "https://${CORVANTA_DOWNLOAD_HOST}/releases.json" CACHE STRING
    "Address of the application's update document")
# Base64 of a minisign public-key file (comment line with the key id, then the key line). The key
# line also verifies the orchestrator's signed update manifests: one key pair signs both.
set(CORVANTA_UPDATER_PUBKEY
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMEIwMzlFMjExOEE2MEQ5OApSV1NZRGFZWUlaNERDMmRaRU1lNVl3ZEJucWZCekMvZTFTUWtQU3lWTlFLa1ExeGFzMlNYS0dobgo="
    CACHE STRING "Public key that verifies application updates")
# The outside services of the web interface (app-config/corvanta.json, "services").
set(CORVANTA_AM_ADDRESS "https://am.corvanta.ai" CACHE STRING "The access manager's address (https, no trailing /)")
set(CORVANTA_SMARTONFHIR_ADDRESS "https://smartonfhir.corvanta.ai" CACHE STRING
    "The EHR pairing service's address (https, no trailing /)")
set(CORVANTA_IDENTITY_CLIENT_ID "Qm7cT2vXk9LpR4sWn8YdF3hJ6gBz1aEu" CACHE STRING
    "The web interface's OAuth client id at the identity provider (32 letters and digits)")
set(CORVANTA_IDENTITY_CLAIM_NAMESPACE "https://corvanta.ai/" CACHE STRING "URL prefix of the platform's custom token claims")
set(CORVANTA_FEATURE_FLAGS_ADDRESS "https://clientsdk.launchdarkly.com" CACHE STRING "The feature-flag service's address")
set(CORVANTA_LOG_INTAKE_ADDRESS "https://browser-intake-${CORVANTA_DD_SITE}" CACHE STRING "The log service's intake address")
set(CORVANTA_SUPPORT_EMAIL "support@corvanta.ai" CACHE STRING "The support e-mail address the interface names when a log report fails")
option(CORVANTA_UI_DEV_SERVER "Load the web interface from the development server instead of the embedded assets" OFF)

# The operating system the build is for; it decides how orchestrator versions are installed and
# updated. The build's own system by default (a Linux build takes the roads of every build that is
# not Windows).
string(TOLOWER "${CMAKE_SYSTEM_NAME}" corvanta_system_name)
if(corvanta_system_name STREQUAL "darwin")
  set(corvanta_system_name "macos")
endif()
set(CORVANTA_TARGET_OS "${corvanta_system_name}" CACHE STRING "Target operating system: windows, macos or linux")
set_property(CACHE CORVANTA_TARGET_OS PROPERTY STRINGS windows macos linux)
if(NOT CORVANTA_TARGET_OS MATCHES "^(windows|macos|linux)$")
  message(FATAL_ERROR "CORVANTA_TARGET_OS must be windows, macos or linux, not '${CORVANTA_TARGET_OS}'")
endif()

# A development build: the environment may replace the outside addresses (web interface,
# update server) and add a CA bundle the native HTTP client trusts. Never on in a release.
option(CORVANTA_ALLOW_ENV_OVERRIDES "Let the environment replace outside addresses at start (development builds)" OFF)

# Add further settings above this line, then their line in src/base/build_settings.hpp.in.

if(CORVANTA_UI_DEV_SERVER)
  set(CORVANTA_UI_DEV_SERVER_BOOL true)
else()
  set(CORVANTA_UI_DEV_SERVER_BOOL false)
endif()
if(CORVANTA_ALLOW_ENV_OVERRIDES)
  set(CORVANTA_ALLOW_ENV_OVERRIDES_BOOL true)
else()
  set(CORVANTA_ALLOW_ENV_OVERRIDES_BOOL false)
endif()
configure_file(${PROJECT_SOURCE_DIR}/src/base/build_settings.hpp.in
               ${PROJECT_BINARY_DIR}/generated/build_settings.hpp @ONLY)
