// @vitest-environment node
import { describe, expect, it } from "vitest";
import { isTailscaleAddress, pairingAddress, pairingUri } from "./pairing";

describe("pairing address", () => {
  it.each([
    ["100.64.0.1", true],
    ["100.127.255.255", true],
    ["100.90.1.2", true],
    ["100.63.0.1", false],
    ["100.128.0.1", false],
    ["101.64.0.1", false],
    ["192.168.1.5", false],
    ["100.64.1", false],
    ["100.64.1.2.3", false],
    ["100.x.1.2", false],
    ["100..1.2", false],
  ])("%s in 100.64.0.0/10: %s", (address, expected) => {
    expect(isTailscaleAddress(address)).toBe(expected);
  });

  it.each<[string[], string]>([
    [["192.168.1.5", "100.90.1.2"], "100.90.1.2"],
    [["100.128.0.1"], "100.128.0.1"],
    [["192.168.1.5", "10.0.0.2"], "192.168.1.5"],
    [["127.0.0.1"], "127.0.0.1"],
    [[], ""],
  ])("%j pairs with %j", (addresses, expected) => {
    expect(pairingAddress(addresses)).toBe(expected);
  });

  it("joins address, port and token into the pairing URI", () => {
    expect(pairingUri("100.90.1.2", 8765, "ab".repeat(24))).toBe(`velmora://connect?ip=100.90.1.2&port=8765&pin=${"ab".repeat(24)}`);
  });
});
