// The component set the pages are drawn with: flex-column views, texts,
// pressables with a pressed state, and images as a background layer.

import { useEffect, useState, type KeyboardEvent, type ReactNode } from "react";
import type { ImageRecord } from "../images";
import { BASE_CLASSES, createStyles, defineKeyframes, resolveStyle, type StyleInput } from "./style";

interface CommonProps {
  style?: StyleInput;
  /** Becomes `aria-label`. */
  accessibilityLabel?: string;
  /** Becomes `data-testid`, for tests to find an element. */
  testID?: string;
}

export interface ViewProps extends CommonProps {
  children?: ReactNode;
  /** `data-*` attributes. */
  dataSet?: Readonly<Record<string, string>>;
}

function dataAttributes(dataSet: ViewProps["dataSet"]): Record<string, string> {
  const out: Record<string, string> = {};
  if (dataSet) for (const [k, v] of Object.entries(dataSet)) out[`data-${k}`] = v;
  return out;
}

export function View({ style, children, accessibilityLabel, testID, dataSet }: ViewProps) {
  const { className, style: inline } = resolveStyle(style, [BASE_CLASSES.view]);
  return (
    <div
      className={className}
      style={inline}
      aria-label={accessibilityLabel}
      data-testid={testID}
      {...dataAttributes(dataSet)}
    >
      {children}
    </div>
  );
}

export interface TextProps extends CommonProps {
  children?: ReactNode;
}

export function Text({ style, children, accessibilityLabel, testID }: TextProps) {
  const { className, style: inline } = resolveStyle(style, [BASE_CLASSES.text]);
  return (
    <div dir="auto" className={className} style={inline} aria-label={accessibilityLabel} data-testid={testID}>
      {children}
    </div>
  );
}

export interface PressState {
  pressed: boolean;
}

export interface PressableProps extends Omit<CommonProps, "style"> {
  style?: StyleInput | ((state: PressState) => StyleInput);
  children?: ReactNode | ((state: PressState) => ReactNode);
  disabled?: boolean;
  onPress?: () => void;
}

export function Pressable({ style, children, disabled = false, onPress, accessibilityLabel, testID }: PressableProps) {
  const [pressed, setPressed] = useState(false);
  const shownPressed = pressed && !disabled;
  useEffect(() => {
    if (disabled) setPressed(false);
  }, [disabled]);

  const state = { pressed: shownPressed };
  const resolved = resolveStyle(typeof style === "function" ? style(state) : style, [
    BASE_CLASSES.view,
    disabled ? BASE_CLASSES.pressableDisabled : BASE_CLASSES.pressable,
  ]);
  const release = () => setPressed(false);
  const onKeyDown = (event: KeyboardEvent) => {
    if (disabled) return;
    if (event.key === "Enter" || event.key === " ") {
      event.preventDefault();
      onPress?.();
    }
  };
  return (
    <div
      role="button"
      tabIndex={disabled ? undefined : 0}
      aria-disabled={disabled ? true : undefined}
      aria-label={accessibilityLabel}
      data-testid={testID}
      className={resolved.className}
      style={resolved.style}
      onPointerDown={disabled ? undefined : () => setPressed(true)}
      onPointerUp={release}
      onPointerCancel={release}
      onPointerLeave={release}
      onClick={disabled ? undefined : () => onPress?.()}
      onKeyDown={onKeyDown}
    >
      {typeof children === "function" ? children(state) : children}
    </div>
  );
}

const imageStyles = createStyles({
  box: { overflow: "hidden" },
  layer: {
    position: "absolute",
    top: 0,
    right: 0,
    bottom: 0,
    left: 0,
    zIndex: -1,
    backgroundPosition: "center",
    backgroundRepeat: "no-repeat",
    backgroundSize: "contain",
  },
  // A tint paints the colour through the picture's alpha.
  tinted: {
    maskPosition: "center",
    maskRepeat: "no-repeat",
    maskSize: "contain",
    WebkitMaskPosition: "center",
    WebkitMaskRepeat: "no-repeat",
    WebkitMaskSize: "contain",
  },
});

export interface ImageProps extends CommonProps {
  source: ImageRecord;
  /** Draws the picture's shape in this colour. */
  tintColor?: string;
}

/**
 * The picture is a background layer that gets its file only once the page's
 * script runs, so the pre-rendered box is empty and hydration matches.
 */
export function Image({ source, style, tintColor, accessibilityLabel, testID }: ImageProps) {
  const [started, setStarted] = useState(false);
  useEffect(() => setStarted(true), [source.uri]);
  const box = resolveStyle([imageStyles.box, style], [BASE_CLASSES.view]);
  const url = `url("${source.uri}")`;
  const tinted = tintColor !== undefined;
  const picture = !started
    ? null
    : tinted
      ? { backgroundColor: tintColor, maskImage: url, WebkitMaskImage: url }
      : { backgroundImage: url };
  const layer = resolveStyle([imageStyles.layer, tinted && imageStyles.tinted, picture], [BASE_CLASSES.view]);
  return (
    <div
      className={box.className}
      style={box.style}
      role={accessibilityLabel ? "img" : undefined}
      aria-label={accessibilityLabel}
      data-testid={testID}
    >
      <div className={layer.className} style={layer.style} />
    </div>
  );
}

const spin = defineKeyframes("r-spin", "0%{transform:rotate(0deg)}100%{transform:rotate(360deg)}");

const indicatorStyles = createStyles({
  ring: {
    width: 20,
    height: 20,
    animationName: spin,
    animationDuration: "0.75s",
    animationTimingFunction: "linear",
    animationIterationCount: "infinite",
  },
});

export interface ActivityIndicatorProps extends Omit<CommonProps, "accessibilityLabel"> {
  color: string;
}

/** The small activity indicator: a 32x32 drawing in a 20x20 box, a faint ring and a bright arc, turning. */
export function ActivityIndicator({ color, style, testID }: ActivityIndicatorProps) {
  return (
    <View style={[indicatorStyles.ring, style]} testID={testID}>
      <svg width="100%" height="100%" viewBox="0 0 32 32" fill="none">
        <circle cx="16" cy="16" r="14" stroke={color} strokeWidth="4" fill="none" opacity="0.2" />
        <circle cx="16" cy="16" r="14" stroke={color} strokeWidth="4" fill="none" strokeDasharray="80" strokeDashoffset="60" />
      </svg>
    </View>
  );
}
