// Build settings shared with the Desktop shell.

export { HOME_URL } from "pelnor:config";
