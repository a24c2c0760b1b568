// The document-level look a screen sets when it starts.

export interface PageLook {
  background: string;
  overflowHidden?: boolean;
}

export function setPageLook({ background, overflowHidden = false }: PageLook): void {
  const html = document.documentElement;
  const body = document.body;
  html.style.background = background;
  body.style.background = background;
  if (overflowHidden) {
    html.style.overflow = "hidden";
    body.style.overflow = "hidden";
  }
  body.style.margin = "0";
}
