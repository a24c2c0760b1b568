// The page side of the command bridge that the window shell installs.

interface Internals {
  invoke(cmd: string, args: unknown): Promise<unknown>;
  transformCallback(callback: (data: unknown) => void, once?: boolean): number;
  unregisterCallback(id: number): void;
}

function internals(): Internals | undefined {
  if (typeof window === "undefined") return undefined;
  const bridge = (window as unknown as { __WSH_INTERNALS__?: Internals }).__WSH_INTERNALS__;
  return bridge != null && typeof bridge === "object" ? bridge : undefined;
}

/**
 * Calls a shell or plug-in command. Resolves with the command's JSON answer,
 * rejects with its error; rejects at once outside the shell.
 */
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const bridge = internals();
  if (!bridge || typeof bridge.invoke !== "function") {
    return Promise.reject(new Error(`The command bridge is unavailable: ${cmd}`));
  }
  try {
    return Promise.resolve(bridge.invoke(cmd, args)) as Promise<T>;
  } catch (error) {
    return Promise.reject(error);
  }
}

type ChannelData = { index: number; message?: unknown; end?: boolean };

let localIds = 0;

/**
 * Progress messages of one command. The shell numbers them; they reach the
 * handler strictly in that order, early ones held back until their turn.
 */
export class Channel<T = unknown> {
  readonly id: number;
  onmessage: (message: T) => void;
  #next = 0;
  #endIndex: number | undefined;
  #held = new Map<number, T>();
  #closed = false;

  constructor(onmessage: (message: T) => void = () => {}) {
    this.onmessage = onmessage;
    const bridge = internals();
    this.id = bridge ? bridge.transformCallback((data) => this.#receive(data as ChannelData)) : --localIds;
  }

  #receive(data: ChannelData): void {
    if (this.#closed || data == null || typeof data.index !== "number") return;
    const { index } = data;
    if (index < this.#next) return;
    if (data.end === true) {
      this.#endIndex = index;
    } else if (!this.#held.has(index)) {
      this.#held.set(index, data.message as T);
    }
    while (this.#held.has(this.#next)) {
      const message = this.#held.get(this.#next) as T;
      this.#held.delete(this.#next);
      this.#next += 1;
      this.onmessage(message);
      if (this.#closed) return;
    }
    if (this.#endIndex !== undefined && this.#next >= this.#endIndex) this.#close();
  }

  #close(): void {
    this.#closed = true;
    this.#held.clear();
    internals()?.unregisterCallback(this.id);
  }

  toJSON(): string {
    return `__CHANNEL__:${this.id}`;
  }
}
