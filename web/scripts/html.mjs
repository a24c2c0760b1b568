// The HTML file of a page: the same head everywhere, the route's markup in #root.

export const RESET_SHEET = "#root,body,html{height:100%}body{overflow:hidden}#root{display:flex}";
export const HYDRATE_SCRIPT = "globalThis.__PELNOR_HYDRATE__=true";

export function pageHtml({ styleSheet, rootMarkup, bundleKey }) {
  return (
    '<!DOCTYPE html><html lang="en"><head>' +
    "<title></title>" +
    '<meta charset="utf-8"/>' +
    '<meta name="viewport" content="width=device-width, initial-scale=1, shrink-to-fit=no"/>' +
    '<meta http-equiv="X-UA-Compatible" content="IE=edge"/>' +
    `<style id="reset-sheet">${RESET_SHEET}</style>` +
    `<style id="shared-sheet">${styleSheet}</style>` +
    `<script type="module">${HYDRATE_SCRIPT}</script>` +
    '<link rel="icon" href="/favicon.ico"/>' +
    "</head><body>" +
    `<div id="root">${rootMarkup}</div>` +
    `<script src="${bundleKey}" defer></script>` +
    "</body></html>"
  );
}
