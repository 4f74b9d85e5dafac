import { describe, expect, it } from 'vitest';
import { isSshPublicKey, sshKeyHash } from './sshKey';

// Keys made with ssh-keygen; the digests are md5 of `ssh-keygen -e -m PKCS8 | openssl pkey -pubin
// -outform DER` (Ed25519: of the RFC 8410 encoding, checked to load with openssl).
const RSA = 'ssh-rsa AAAAB3NzaC1yc2EAAAADAQABAAABgQDgOwTL3aLlj6FppUxU3oGgiaSuzp7XYc90FLRCaDvPJkGHqFk10c4J5r57cDX0+ClJOixRDNwMv8JFd9AqStDQsjOdcmIDVsfzNbllo7DNTU+D1LW14ZLGzPy8sHq5IiLgaMr7TBskJx4iW3+1cRqW7I4nQvxcWpfRsbhKcpyx1OTfBHATn806Ma2/q9isxgUDorbrW7/9tPsvMuIacMQfDVgX5BnZl5dfqm7JVBIFPVkqpi6yrn9lQBG6TBHyt5FFFk/GP9xqBvmDlWc+reg3t87N3DIw/ODqW+z/RIqCl1CED0HDYaW06g6TkvfiDl6Wyuf9YucZirAdMi/GH/Z9u0PDrgEu7ZOOVdyUrwjKkCYyS2rkzGcof1Km3tqiKMw2t/vwKqqhL70AqkttT30NA+zkBeBdI8hzYi9vDxh9BmBQMCXbVj4oJdtxizqqD7zixjhyJyZvi9rVmS2cIsUC/146mZVUNtkkjPrE2Etv9x58d3rlXwn2rRgqPixnm9s= test@rsa';
const ED25519 = 'ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIF54GpDfdVoR/39EO2DnhEsODEfWkAm3+Vpc+5K2PgP2 test@ed25519';
const ECDSA = 'ecdsa-sha2-nistp256 AAAAE2VjZHNhLXNoYTItbmlzdHAyNTYAAAAIbmlzdHAyNTYAAABBBPpGIKLMDSx6fy2+8B+z+U/ne7V4dCcnq3n4BmuNtZap33SOyJJffoR2X9HpYBprhmdGgjPtR8lN9NYw0bdsjus= test@ecdsa';

describe('SSH public key hash', () => {
  it.each([
    ['RSA', RSA, '0d16ccc02e99e14b6a93b87ccb5b0cd4'],
    ['Ed25519', ED25519, '45bfe65d3ffd24c93cbbcc186fa4303e'],
    ['ECDSA P-256', ECDSA, '08395956ed05d8ac8ab5688618bb4185'],
    ['RSA without comment, with blanks around', `  ${RSA.split(' ').slice(0, 2).join(' ')}\n`, '0d16ccc02e99e14b6a93b87ccb5b0cd4'],
  ])('%s', (_name, key, digest) => {
    expect(sshKeyHash(key)).toBe(digest);
    expect(isSshPublicKey(key)).toBe(true);
  });

  const [, edData] = ED25519.split(' ');
  it.each([
    ['empty', ''],
    ['one word', 'ssh-rsa'],
    ['not base64', 'ssh-ed25519 !!!!'],
    ['type differs from the data', `ssh-rsa ${edData}`],
    ['cut short', `ssh-ed25519 ${edData!.slice(0, 40)}`],
    ['a private key line', '-----BEGIN OPENSSH PRIVATE KEY-----'],
  ])('refuses %s', (_name, key) => {
    expect(isSshPublicKey(key)).toBe(false);
    expect(sshKeyHash(key)).toBeUndefined();
  });
});
