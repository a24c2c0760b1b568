import { Slot } from "../src/router/router";

/** No header, tab bar or other frame: the matched screen alone. */
export default function RootLayout() {
  return <Slot />;
}
