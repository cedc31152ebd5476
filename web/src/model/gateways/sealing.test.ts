import { createSealKey, openSealedKey, sealGatewayKey, SEAL_TEXTS } from './sealing';

describe('key sealing', () => {
  it('opens only on the page whose key it was sealed for', async () => {
    const executor = await createSealKey(1_700_000_000_000);
    expect(executor.kid).toMatch(/^[0-9a-z]+-[0-9a-z]{6}$/);
    const sealed = await sealGatewayKey('sk-secret', { kid: executor.kid, jwk: executor.jwk });
    expect(JSON.stringify(sealed)).not.toContain('sk-secret');
    expect(await openSealedKey(sealed, executor)).toBe('sk-secret');

    const reloaded = await createSealKey();
    await expect(openSealedKey(sealed, reloaded)).rejects.toThrow(SEAL_TEXTS.staleKid);
    await expect(openSealedKey({ sealed: { ...sealed.sealed, kid: reloaded.kid } }, reloaded)).rejects.toThrow();
    await expect(sealGatewayKey('k', null)).rejects.toThrow(SEAL_TEXTS.noSealKey);
  });
});
