// Pairing a phone with the remote access server: which address goes into the QR code, and the URI.

/** An address in 100.64.0.0/10, the range Tailscale hands out. */
export function isTailscaleAddress(address: string): boolean {
  const parts = address.split(".");
  if (parts.length !== 4 || !parts.every((p) => /^\d+$/.test(p))) return false;
  const [first, second] = parts.map(Number) as [number, number];
  return first === 100 && second >= 64 && second <= 127;
}

/** The first Tailscale address, else the first address, else the empty text. */
export function pairingAddress(addresses: readonly string[]): string {
  return addresses.find(isTailscaleAddress) ?? addresses[0] ?? "";
}

/** The URI the phone app reads from the QR code, its parts joined as they are. */
export function pairingUri(address: string, port: number, token: string): string {
  return `velmora://connect?ip=${address}&port=${port}&pin=${token}`;
}
