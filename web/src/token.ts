// The remote access token: 24 random bytes as 48 lower-case hexadecimal digits.

export const TOKEN_BYTES = 24;
export const MIN_TOKEN_LENGTH = 24;

export type RandomFill = (bytes: Uint8Array) => Uint8Array;

const cryptoFill: RandomFill = (bytes) => crypto.getRandomValues(bytes);

export function makeAccessToken(fill: RandomFill = cryptoFill): string {
  const bytes = fill(new Uint8Array(TOKEN_BYTES));
  return Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
}

/** A missing token, or one shorter than 24 characters, is replaced at start. */
export function needsNewToken(token: string | null | undefined): boolean {
  return !token || token.length < MIN_TOKEN_LENGTH;
}
