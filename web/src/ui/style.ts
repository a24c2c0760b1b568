// A small atomic style system: every declaration of a created style becomes
// one class of the shared sheet, so the pre-rendered markup is styled before
// any script runs and the client computes exactly the same class lists.

import type { CSSProperties } from "react";

export type StyleValue = string | number;

/** Style declarations in camelCase, plus a few layout shorthands. */
export interface StyleDecls {
  [prop: string]: StyleValue | undefined;
  flex?: number;
  paddingHorizontal?: StyleValue;
  paddingVertical?: StyleValue;
  marginHorizontal?: StyleValue;
  marginVertical?: StyleValue;
}

const CREATED: unique symbol = Symbol("created-style");

/** A style made by `createStyles`: its declarations all stand in the sheet. */
export interface CreatedStyle {
  readonly [CREATED]: true;
  readonly decls: Readonly<Record<string, string>>;
}

export type StyleInput = CreatedStyle | StyleDecls | false | null | undefined | readonly StyleInput[];

// Properties whose plain numbers carry no unit.
const UNITLESS = new Set([
  "flexGrow",
  "flexShrink",
  "opacity",
  "zIndex",
  "fontWeight",
  "aspectRatio",
  "animationIterationCount",
]);

const FOUR_SIDES: Record<string, readonly string[]> = {
  padding: ["paddingTop", "paddingRight", "paddingBottom", "paddingLeft"],
  margin: ["marginTop", "marginRight", "marginBottom", "marginLeft"],
  paddingHorizontal: ["paddingRight", "paddingLeft"],
  paddingVertical: ["paddingTop", "paddingBottom"],
  marginHorizontal: ["marginRight", "marginLeft"],
  marginVertical: ["marginTop", "marginBottom"],
  borderWidth: ["borderTopWidth", "borderRightWidth", "borderBottomWidth", "borderLeftWidth"],
  borderColor: ["borderTopColor", "borderRightColor", "borderBottomColor", "borderLeftColor"],
  borderStyle: ["borderTopStyle", "borderRightStyle", "borderBottomStyle", "borderLeftStyle"],
  borderRadius: [
    "borderTopLeftRadius",
    "borderTopRightRadius",
    "borderBottomRightRadius",
    "borderBottomLeftRadius",
  ],
  inset: ["top", "right", "bottom", "left"],
};

function cssValue(prop: string, value: StyleValue): string {
  if (typeof value === "number" && !UNITLESS.has(prop)) {
    return value === 0 ? "0px" : `${value}px`;
  }
  return String(value);
}

/**
 * Expands shorthands into longhands so that no two classes on one element
 * ever set the same property: the sheet's rule order then never matters.
 */
export function expandDecls(decls: StyleDecls): Record<string, string> {
  const out: Record<string, string> = {};
  for (const [prop, value] of Object.entries(decls)) {
    if (value === undefined) continue;
    if (prop === "flex") {
      const n = Number(value);
      if (n > 0) {
        out.flexGrow = String(n);
        out.flexShrink = "1";
        out.flexBasis = "0%";
      } else if (n === 0) {
        out.flexGrow = "0";
        out.flexShrink = "0";
        out.flexBasis = "auto";
      } else {
        out.flexGrow = "0";
        out.flexShrink = "1";
        out.flexBasis = "auto";
      }
      continue;
    }
    const sides = FOUR_SIDES[prop];
    if (sides) {
      for (const side of sides) out[side] = cssValue(side, value);
      continue;
    }
    out[prop] = cssValue(prop, value);
  }
  return out;
}

export function kebab(prop: string): string {
  return prop.replace(/[A-Z]/g, (c) => `-${c.toLowerCase()}`);
}

// FNV-1a, 32 bits: short stable class names.
function hash(text: string): string {
  let h = 0x811c9dc5;
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 0x01000193) >>> 0;
  }
  return h.toString(36);
}

interface AtomicRule {
  className: string;
  property: string;
  value: string;
}

const atomicRules = new Map<string, AtomicRule>();
const classOwners = new Map<string, string>();
const keyframes = new Map<string, string>();

function atomicClass(prop: string, value: string): string {
  const key = `${prop}:${value}`;
  const known = atomicRules.get(key);
  if (known) return known.className;
  const className = `r-${hash(key)}`;
  const owner = classOwners.get(className);
  if (owner !== undefined && owner !== key) {
    throw new Error(`style class ${className} stands for both ${owner} and ${key}`);
  }
  classOwners.set(className, key);
  atomicRules.set(key, { className, property: kebab(prop), value });
  return className;
}

/** Declares styles; their declarations join the shared sheet. */
export function createStyles<K extends string>(styles: Record<K, StyleDecls>): Record<K, CreatedStyle> {
  const out = {} as Record<K, CreatedStyle>;
  for (const key of Object.keys(styles) as K[]) {
    const decls = expandDecls(styles[key]);
    for (const [prop, value] of Object.entries(decls)) atomicClass(prop, value);
    out[key] = Object.freeze({ [CREATED]: true as const, decls: Object.freeze(decls) });
  }
  return out;
}

/** Declares a keyframes rule for the shared sheet; returns its name. */
export function defineKeyframes(name: string, body: string): string {
  const known = keyframes.get(name);
  if (known !== undefined && known !== body) throw new Error(`keyframes ${name} declared twice`);
  keyframes.set(name, body);
  return name;
}

function isCreated(style: unknown): style is CreatedStyle {
  return typeof style === "object" && style !== null && (style as CreatedStyle)[CREATED] === true;
}

export interface ResolvedStyle {
  className: string;
  style: CSSProperties | undefined;
}

/**
 * Merges a style list (later entries win, per property) into atomic classes
 * for created declarations and an inline style for the rest.
 */
export function resolveStyle(input: StyleInput, baseClasses: readonly string[] = []): ResolvedStyle {
  const merged = new Map<string, { value: string; created: boolean }>();
  const visit = (item: StyleInput): void => {
    if (!item) return;
    if (Array.isArray(item)) {
      for (const child of item) visit(child);
      return;
    }
    if (isCreated(item)) {
      for (const [prop, value] of Object.entries(item.decls)) {
        merged.delete(prop);
        merged.set(prop, { value, created: true });
      }
      return;
    }
    for (const [prop, value] of Object.entries(expandDecls(item as StyleDecls))) {
      merged.delete(prop);
      merged.set(prop, { value, created: false });
    }
  };
  visit(input);

  const classes = [...baseClasses];
  let inline: Record<string, string> | undefined;
  for (const [prop, { value, created }] of merged) {
    if (created) {
      classes.push(atomicClass(prop, value));
    } else {
      inline ??= {};
      inline[prop] = value;
    }
  }
  return { className: classes.join(" "), style: inline as CSSProperties | undefined };
}

// Base rules of every page: the look of views, texts, pressables and images.
const FONT_STACK = '-apple-system,BlinkMacSystemFont,"Segoe UI",Roboto,Helvetica,Arial,sans-serif';

export const BASE_CLASSES = {
  view: "css-view",
  text: "css-text",
  pressable: "css-pressable",
  pressableDisabled: "css-pressable-disabled",
} as const;

const BASE_RULES = [
  "html{-ms-text-size-adjust:100%;-webkit-text-size-adjust:100%;text-size-adjust:100%;-webkit-tap-highlight-color:rgba(0,0,0,0)}",
  "body{margin:0}",
  `.${BASE_CLASSES.view}{align-content:flex-start;align-items:stretch;background-color:rgba(0,0,0,0);border:0 solid black;box-sizing:border-box;display:flex;flex-basis:auto;flex-direction:column;flex-shrink:0;list-style:none;margin:0;min-height:0;min-width:0;padding:0;position:relative;text-decoration:none;z-index:0}`,
  `.${BASE_CLASSES.text}{background-color:rgba(0,0,0,0);border:0 solid black;box-sizing:border-box;color:rgba(0,0,0,1);display:inline;font:14px ${FONT_STACK};list-style:none;margin:0;padding:0;position:relative;text-align:start;text-decoration:none;white-space:pre-wrap;word-wrap:break-word}`,
  `.${BASE_CLASSES.pressable}{cursor:pointer;touch-action:manipulation}`,
  `.${BASE_CLASSES.pressableDisabled}{touch-action:manipulation}`,
];

/**
 * The shared sheet: base rules first, then keyframes, then one class per
 * declaration, sorted so that the same styles always give the same bytes.
 */
export function styleSheetText(): string {
  const frames = [...keyframes.entries()]
    .sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0))
    .map(([name, body]) => `@keyframes ${name}{${body}}`);
  const atoms = [...atomicRules.values()]
    .sort((a, b) => (a.className < b.className ? -1 : a.className > b.className ? 1 : 0))
    .map((r) => `.${r.className}{${r.property}:${r.value}}`);
  return [...BASE_RULES, ...frames, ...atoms].join("");
}
