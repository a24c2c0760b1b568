# Build settings: the deployment's values, compiled into the application.
# Set them with -D on the cmake command line; the defaults are the service's
# production values.

set(PELNOR_HOME_URL "https://pelnor.ru/" CACHE STRING
  "The service's home page (https); its host is the home host")

# Sign-in hosts allowed inside the content webview, in order: the service's
# own sign-in host, VK (two domains, bare domain and four sign-in hosts each),
# Yandex (three, then one), Mail.ru (three), Apple, Google. Each admits its
# subdomains too.
set(PELNOR_SIGN_IN_HOSTS
  "id.pelnor.ru;vk.com;id.vk.com;oauth.vk.com;login.vk.com;connect.vk.com;vk.ru;id.vk.ru;oauth.vk.ru;login.vk.ru;connect.vk.ru;passport.yandex.ru;oauth.yandex.ru;sso.yandex.ru;passport.yandex.com;account.mail.ru;oauth.mail.ru;auth.mail.ru;appleid.apple.com;accounts.google.com"
  CACHE STRING "Sign-in hosts (a CMake list of 20 host names)")

# The analytics counter's host up to and including the dot before its
# top-level domain, so the counter is caught under every top-level domain.
set(PELNOR_ANALYTICS_HOST_PREFIX "mc.yandex." CACHE STRING
  "Host prefix of the analytics counter whose /metrika/ requests are refused")

set(PELNOR_UPDATE_ENDPOINT "https://releases.pelnor.ru/desktop/latest.json" CACHE STRING
  "The self-updater's release manifest (https)")

set(PELNOR_UPDATE_PUBKEY "" CACHE STRING
  "Base64 of the minisign public-key file that update packages must be signed with; empty takes shell/config/update-pubkey.txt")

set(PELNOR_VERSION "${PROJECT_VERSION}" CACHE STRING
  "The application's semantic version, which the self-updater compares with the release manifest's")

set(PELNOR_DEV_URL "http://localhost:8081/" CACHE STRING "Development server of the pages")

if(PELNOR_UPDATE_PUBKEY STREQUAL "")
  file(READ "${CMAKE_CURRENT_LIST_DIR}/update-pubkey.txt" PELNOR_UPDATE_PUBKEY)
  string(STRIP "${PELNOR_UPDATE_PUBKEY}" PELNOR_UPDATE_PUBKEY)
endif()

if(NOT PELNOR_VERSION MATCHES "^(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)(-[0-9A-Za-z.-]+)?(\\+[0-9A-Za-z.-]+)?$")
  message(FATAL_ERROR "PELNOR_VERSION must be a semantic version: ${PELNOR_VERSION}")
endif()
if(NOT PELNOR_HOME_URL MATCHES "^https://([^/:?#]+)")
  message(FATAL_ERROR "PELNOR_HOME_URL must be an https URL: ${PELNOR_HOME_URL}")
endif()
string(TOLOWER "${CMAKE_MATCH_1}" PELNOR_HOME_HOST)
list(LENGTH PELNOR_SIGN_IN_HOSTS _pelnor_sign_in_count)
if(NOT _pelnor_sign_in_count EQUAL 20)
  message(FATAL_ERROR "PELNOR_SIGN_IN_HOSTS must list 20 hosts, not ${_pelnor_sign_in_count}")
endif()
