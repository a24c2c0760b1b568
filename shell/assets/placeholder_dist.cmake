# A small stand-in for the pages' static export, laid out like the real one
# (same page keys, the real pictures under their digest names, one bundle
# named by its digest, the route manifest), for builds without web/.
function(pelnor_placeholder_dist dir out_files)
  set(web ${CMAKE_SOURCE_DIR}/web)
  set(files "")

  set(bundle "document.documentElement.dataset.placeholder = 'true';\n")
  string(MD5 bundle_md5 "${bundle}")
  set(bundle_key _expo/static/js/web/entry-${bundle_md5}.js)
  file(CONFIGURE OUTPUT ${dir}/${bundle_key} CONTENT "${bundle}" @ONLY)
  list(APPEND files ${dir}/${bundle_key})

  file(CONFIGURE OUTPUT ${dir}/_expo/.routes.json CONTENT "{\"redirects\":[]}" @ONLY)
  list(APPEND files ${dir}/_expo/.routes.json)

  foreach(page index network-overlay sidebar-toggle update-overlay +not-found _sitemap)
    if(page MATCHES "^(\\+not-found|_sitemap)$")
      set(body "")  # the router's own pages: identical files
    else()
      set(body "<div>Pelnor</div>")
    endif()
    file(CONFIGURE OUTPUT ${dir}/${page}.html CONTENT
      "<!DOCTYPE html><html lang=\"en\"><head><title></title><meta charset=\"utf-8\"/>\
<meta name=\"viewport\" content=\"width=device-width, initial-scale=1, shrink-to-fit=no\"/>\
<script type=\"module\">globalThis.__EXPO_ROUTER_HYDRATE__=true;</script>\
<link rel=\"icon\" href=\"/favicon.ico\"/></head><body><div id=\"root\">${body}</div>\
<script src=\"/${bundle_key}\" defer></script></body></html>" @ONLY)
    list(APPEND files ${dir}/${page}.html)
  endforeach()

  if(EXISTS ${web}/public/favicon.ico)
    file(COPY_FILE ${web}/public/favicon.ico ${dir}/favicon.ico ONLY_IF_DIFFERENT)
    list(APPEND files ${dir}/favicon.ico)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${web}/public/favicon.ico)
  endif()
  foreach(image robot-head.png robot-head-loading.gif home.png refresh.png)
    set(src ${web}/assets/${image})
    if(NOT EXISTS ${src})
      continue()
    endif()
    file(MD5 ${src} md5)
    string(REGEX REPLACE "\\.([a-z]+)$" ".${md5}.\\1" name ${image})
    file(MAKE_DIRECTORY ${dir}/assets/assets)
    file(COPY_FILE ${src} ${dir}/assets/assets/${name} ONLY_IF_DIFFERENT)
    list(APPEND files ${dir}/assets/assets/${name})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${src})
  endforeach()

  # Whatever an earlier layout left behind would become stray entries.
  file(GLOB_RECURSE existing LIST_DIRECTORIES false ${dir}/*)
  foreach(f IN LISTS existing)
    if(NOT f IN_LIST files)
      file(REMOVE ${f})
    endif()
  endforeach()
  set(${out_files} ${files} PARENT_SCOPE)
endfunction()
